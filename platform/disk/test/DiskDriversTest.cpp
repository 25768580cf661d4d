// The partition and FAT drivers in a running platform: attaching disk images connects them, a
// partitioned disk gets children with file systems, a superfloppy gets its file system on the
// disk handle, and disconnecting takes it all down again.
#include "platform/blockio/DiskImage.h"
#include "platform/disk/Partition.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

int Sh(const std::string &Command) {
  FILE *P = popen(("{ " + Command + "; } >/dev/null 2>&1").c_str(), "r");
  if (P == nullptr) {
    return -1;
  }
  int Status = pclose(P);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::vector<EFI_HANDLE> HandlesWith(EFI_BOOT_SERVICES *Bs, const EFI_GUID &Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  std::vector<EFI_HANDLE> Out;
  if (Bs->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Buffer) == EFI_SUCCESS) {
    Out.assign(Buffer, Buffer + Count);
    Bs->FreePool(Buffer);
  }
  return Out;
}

std::string ReadFile(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle, const char16_t *Name) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  if (Bs->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                         reinterpret_cast<VOID **>(&Fs)) != EFI_SUCCESS) {
    return "<no file system>";
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *F = nullptr;
  if (Fs->OpenVolume(Fs, &Root) != EFI_SUCCESS) {
    return "<no volume>";
  }
  std::string Out = "<missing>";
  if (Root->Open(Root, &F, Name, EFI_FILE_MODE_READ, 0) == EFI_SUCCESS) {
    char Buf[256] = {};
    UINTN N = sizeof Buf - 1;
    F->Read(F, &N, Buf);
    Out.assign(Buf, N);
    F->Close(F);
  }
  Root->Close(Root);
  return Out;
}

TEST(DiskDrivers, AttachedImagesGetPartitionsAndFileSystems) {
  if (Sh("command -v sgdisk && command -v mkfs.fat && command -v mcopy") != 0) {
    GTEST_SKIP() << "gdisk, dosfstools or mtools not installed";
  }
  char Template[] = "/tmp/fwdrv-XXXXXX";
  fs::path Scratch = mkdtemp(Template);
  std::string Gpt = (Scratch / "gpt.img").string();
  std::string Floppy = (Scratch / "floppy.img").string();
  std::ofstream(Scratch / "a.txt") << "on the ESP";
  std::ofstream(Scratch / "b.txt") << "on the floppy";
  ASSERT_EQ(Sh("truncate -s 48M " + Gpt + " && sgdisk -n 1:2048:+20M -t 1:ef00 -n 2:0:+8M " + Gpt +
               " && mkfs.fat -F 16 --offset 2048 " + Gpt +
               " 20480 && MTOOLS_SKIP_CHECK=1 mcopy -i " + Gpt + "@@1M " +
               (Scratch / "a.txt").string() + " ::/A.TXT"),
            0);
  ASSERT_EQ(Sh("mkfs.fat -C " + Floppy + " 1440 && MTOOLS_SKIP_CHECK=1 mcopy -i " + Floppy + " " +
               (Scratch / "b.txt").string() + " ::/B.TXT"),
            0);

  Platform &P = CreatePlatform({});
  EFI_BOOT_SERVICES *Bs = &P.BootServices;
  std::string Error;
  EFI_HANDLE GptHandle = nullptr;
  EFI_HANDLE FloppyHandle = nullptr;
  ASSERT_EQ(AddDiskImage(Bs, Gpt, false, &GptHandle, Error), EFI_SUCCESS) << Error;
  ASSERT_EQ(AddDiskImage(Bs, Floppy, false, &FloppyHandle, Error), EFI_SUCCESS) << Error;

  // Two disks and two partitions carry block I/O; the ESP and the floppy carry file systems
  // (the second partition is unformatted, the GPT disk itself is never mounted whole).
  EXPECT_EQ(HandlesWith(Bs, EFI_BLOCK_IO_PROTOCOL_GUID).size(), 4u);
  auto Parts = HandlesWith(Bs, EFI_PARTITION_INFO_PROTOCOL_GUID);
  ASSERT_EQ(Parts.size(), 2u);
  auto FileSystems = HandlesWith(Bs, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  ASSERT_EQ(FileSystems.size(), 2u);
  std::set<std::string> Contents;
  for (EFI_HANDLE H : FileSystems) {
    Contents.insert(ReadFile(Bs, H, u"a.txt") + "|" + ReadFile(Bs, H, u"b.txt"));
  }
  EXPECT_EQ(Contents, (std::set<std::string>{"on the ESP|<missing>", "<missing>|on the floppy"}));
  EFI_PARTITION_INFO_PROTOCOL *Info = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Parts[0], &EFI_PARTITION_INFO_PROTOCOL_GUID,
                               reinterpret_cast<VOID **>(&Info)),
            EFI_SUCCESS);
  EXPECT_EQ(Info->Type, PARTITION_TYPE_GPT);

  // Disconnecting the disk takes the partitions and their file system down.
  EXPECT_EQ(Bs->DisconnectController(GptHandle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(Bs, EFI_PARTITION_INFO_PROTOCOL_GUID).size(), 0u);
  EXPECT_EQ(HandlesWith(Bs, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID).size(), 1u);
  // And connecting brings them back.
  EXPECT_EQ(Bs->ConnectController(GptHandle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(Bs, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID).size(), 2u);
  fs::remove_all(Scratch);
}

} // namespace
