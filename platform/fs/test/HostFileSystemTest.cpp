// Host-folder volumes against a scratch folder: every file protocol member, and hostile names
// that must not reach anything outside the volume.
#include "platform/fs/HostFileSystem.h"
#include "platform/core/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Reads the whole host file byte for byte, so embedded zero bytes count in comparisons. A file
// that cannot be opened reads as an empty string, and a comparison with real contents then fails.
std::string ReadHost(const fs::path &P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Creates the file or replaces its contents directly on the host, bypassing the volume. The stream
// closes when the function returns, so the data is in place before the next volume call.
void WriteHost(const fs::path &P, const std::string &Data) {
  std::ofstream Out(P, std::ios::binary);
  Out << Data;
}

// Each test gets its own scratch folder, a writable volume over it and an open root handle. A test
// must close or delete every handle it opens, because TearDown counts those that remain.
class HostFsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This must be a writable array, since mkdtemp replaces the X characters in place and returns
    // a pointer into it.
    char Template[] = "/tmp/fwfs-XXXXXX";
    Scratch = mkdtemp(Template);
    // The volume root sits one level below the scratch folder, so "..\outside" from the root would
    // name a real sibling folder. Without it, an escaping path could fail merely because its
    // target is missing.
    Root = Scratch / "vol";
    Outside = Scratch / "outside";
    fs::create_directories(Root / "Sub" / "Deeper");
    fs::create_directories(Outside);
    WriteHost(Root / "Readme.TXT", "hello volume");
    WriteHost(Root / "Sub" / "inner.txt", "inner");
    WriteHost(Outside / "secret", "do not read");
    // Three links cover different cases: a folder outside, a file outside, and a file within the
    // volume. The last shows that links are refused for being links and not only for where they
    // lead.
    fs::create_directory_symlink(Outside, Root / "escape");
    fs::create_symlink(Outside / "secret", Root / "secret-link");
    fs::create_symlink("Readme.TXT", Root / "inside-link");
    std::string Error;
    Volume = OpenHostVolume(Root.string(), false, 0, Error);
    ASSERT_TRUE(Volume) << Error;
    ASSERT_EQ(HostVolumeProtocol(*Volume)->OpenVolume(HostVolumeProtocol(*Volume), &RootDir),
              EFI_SUCCESS);
  }

  // Google Test runs this even when SetUp stopped at a failed assertion, so both the root handle
  // and the volume may still be null here.
  void TearDown() override {
    if (RootDir != nullptr) {
      // The root handle counts as open too, so it has to go before the count is compared with
      // zero, and before the volume it belongs to is closed.
      RootDir->Close(RootDir);
    }
    if (Volume) {
      EXPECT_EQ(HostVolumeOpenHandles(*Volume), 0u) << "a handle leaked";
      CloseHostVolume(Volume);
    }
    // Unlinking entries needs write and search permission on their folder, so the mode is restored
    // before the scratch tree is removed.
    chmod(Root.c_str(), 0755);
    fs::remove_all(Scratch);
  }

  // Opens Name relative to the volume root. File receives a handle the caller must close only when
  // the result is EFI_SUCCESS.
  EFI_STATUS Open(const char16_t *Name, EFI_FILE_PROTOCOL **File, UINT64 Mode = EFI_FILE_MODE_READ,
                  UINT64 Attributes = 0) {
    return RootDir->Open(RootDir, File, Name, Mode, Attributes);
  }

  // Uses the usual two-call pattern: a zero size with no buffer yields EFI_BUFFER_TOO_SMALL and
  // the needed size, then a buffer of that size is filled. The checks are EXPECT and not ASSERT
  // because ASSERT can only be used in functions returning void.
  std::vector<uint8_t> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type = EFI_FILE_INFO_ID) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Buffer(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Buffer.data()), EFI_SUCCESS);
    return Buffer;
  }

  // Renames F to Name through SetInfo, keeping the rest of its information.
  EFI_STATUS Rename(EFI_FILE_PROTOCOL *F, const std::u16string &Name) {
    auto Buffer = Info(F);
    // The record is a fixed part followed by the name and its terminator, so a new name needs a
    // new size. "Gamma.txt" has 9 characters and takes (9 + 1) * 2 = 20 bytes after the fixed
    // part.
    std::vector<uint8_t> Renamed(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2);
    std::memcpy(Renamed.data(), Buffer.data(), SIZE_OF_EFI_FILE_INFO);
    auto *R = reinterpret_cast<EFI_FILE_INFO *>(Renamed.data());
    // The size inside the record has to agree with the new name too, since the copied value still
    // describes the old one.
    R->Size = Renamed.size();
    std::memcpy(R->FileName, Name.c_str(), (Name.size() + 1) * 2);
    return F->SetInfo(F, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data());
  }

  // Reads from the handle's current position to the end, so a directory that was already read must
  // be set back to position 0 first. The set drops order and duplicates; a test that cares about
  // order has to read the entries itself.
  std::set<std::string> List(EFI_FILE_PROTOCOL *Dir) {
    std::set<std::string> Names;
    for (;;) {
      // The buffer is viewed as an EFI_FILE_INFO, whose 64-bit fields need 8-byte alignment.
      alignas(8) uint8_t Buffer[1024];
      // Read replaces the size with the number of bytes it returned, so the full capacity is set
      // again for each entry. A returned size of 0 marks the end of the directory.
      UINTN Size = sizeof Buffer;
      EXPECT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_SUCCESS);
      if (Size == 0) {
        return Names;
      }
      Names.insert(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileName));
    }
  }

  fs::path Scratch, Root, Outside;
  HostVolumePtr Volume;
  // Stays null until OpenVolume succeeds, which is how TearDown knows whether there is a handle to
  // close.
  EFI_FILE_PROTOCOL *RootDir = nullptr;
};

TEST_F(HostFsTest, NamesAreCaseInsensitiveAndCasePreserving) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"\\README.txt", &F), EFI_SUCCESS);
  auto Buffer = Info(F);
  auto *I = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
  EXPECT_EQ(Utf8FromUcs2(I->FileName), "Readme.TXT");
  // "hello volume" is 12 bytes.
  EXPECT_EQ(I->FileSize, 12u);
  // The name part is 10 characters of "Readme.TXT" plus the terminator, 11 units of 2 bytes.
  EXPECT_EQ(I->Size, SIZE_OF_EFI_FILE_INFO + 11 * 2);
  EXPECT_EQ(I->Attribute & EFI_FILE_DIRECTORY, 0u);
  F->Close(F);
  // The path goes down into Deeper and back up, so it ends at Sub\inner.txt. Every component is
  // spelled in a different case from the host's, which makes each step rely on the
  // case-insensitive look-up.
  ASSERT_EQ(Open(u"sub\\DEEPER\\..\\INNER.TXT", &F), EFI_SUCCESS);
  F->Close(F);
}

// A handle to a file acts as if it were a folder when names are resolved: "." is the file itself,
// ".." is the folder holding it, and any real name below it is not found.
TEST_F(HostFsTest, NamesRelativeToAFileResolveAgainstItsPath) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Sub\\inner.txt", &F), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Self = nullptr;
  ASSERT_EQ(F->Open(F, &Self, u".", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  auto Buffer = Info(Self);
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->FileName), "inner.txt");
  Self->Close(Self);
  EFI_FILE_PROTOCOL *Parent = nullptr;
  ASSERT_EQ(F->Open(F, &Parent, u"..", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  Buffer = Info(Parent);
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->FileName), "Sub");
  Parent->Close(Parent);
  EFI_FILE_PROTOCOL *Below = nullptr;
  EXPECT_EQ(F->Open(F, &Below, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  F->Close(F);
}

TEST_F(HostFsTest, ReadWritePositionAndSize) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"new.bin", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE),
            EFI_SUCCESS);
  UINTN N = 5;
  ASSERT_EQ(F->Write(F, &N, "abcde"), EFI_SUCCESS);
  UINT64 Pos = 0;
  EXPECT_EQ(F->GetPosition(F, &Pos), EFI_SUCCESS);
  EXPECT_EQ(Pos, 5u);
  EXPECT_EQ(F->SetPosition(F, 1), EFI_SUCCESS);
  // Zero-filled so that the 4 bytes read later are followed by a terminator, which the string
  // comparison needs.
  char Out[8] = {};
  // Asks for 8 bytes from position 1 of a 5-byte file. The read succeeds with the 4 bytes that
  // remain and reports that count in N.
  N = sizeof Out;
  ASSERT_EQ(F->Read(F, &N, Out), EFI_SUCCESS);
  EXPECT_EQ(N, 4u);
  EXPECT_STREQ(Out, "bcde");
  // At the end a read gives 0 bytes; past the end it is a device error.
  N = 4;
  EXPECT_EQ(F->Read(F, &N, Out), EFI_SUCCESS);
  EXPECT_EQ(N, 0u);
  // The all-ones position is the request for the end of the file, so the position then reads back
  // as 5 and not as the huge value.
  EXPECT_EQ(F->SetPosition(F, ~UINT64(0)), EFI_SUCCESS);
  EXPECT_EQ(F->GetPosition(F, &Pos), EFI_SUCCESS);
  EXPECT_EQ(Pos, 5u);
  // Setting a position beyond the end succeeds by itself; only the read that follows fails.
  EXPECT_EQ(F->SetPosition(F, 9), EFI_SUCCESS);
  N = 1;
  EXPECT_EQ(F->Read(F, &N, Out), EFI_DEVICE_ERROR);
  // Writing past the end extends the file.
  N = 1;
  EXPECT_EQ(F->Write(F, &N, "z"), EFI_SUCCESS);
  EXPECT_EQ(F->Flush(F), EFI_SUCCESS);
  F->Close(F);
  // One byte written at position 9 makes the file 10 bytes long, with zeros at positions 5 to 8.
  // The explicit length keeps the expected string from ending at the first zero.
  EXPECT_EQ(ReadHost(Root / "new.bin"), std::string("abcde\0\0\0\0z", 10));
}

TEST_F(HostFsTest, OpenModesAndAttributesAreChecked) {
  EFI_FILE_PROTOCOL *F = nullptr;
  // The rows cover writing without reading, creating without writing, an attribute bit that is not
  // accepted, a missing file, and creation below a missing folder. The last shows that creating a
  // file does not create its parent folders.
  struct Case {
    const char16_t *Name;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"Readme.TXT", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {u"Readme.TXT", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ, 0, EFI_INVALID_PARAMETER},
      {u"x", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0x40,
       EFI_INVALID_PARAMETER},
      {u"missing", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND},
      {u"missing\\x", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0,
       EFI_NOT_FOUND},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Open(C.Name, &F, C.Mode, C.Attributes), C.Expected) << Utf8FromUcs2(C.Name);
  }
  // A write handle to a read-only host file is refused; reading is fine.
  chmod((Root / "Readme.TXT").c_str(), 0444);
  EXPECT_EQ(Open(u"Readme.TXT", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_ACCESS_DENIED);
  ASSERT_EQ(Open(u"Readme.TXT", &F), EFI_SUCCESS);
  auto Buffer = Info(F);
  EXPECT_NE(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->Attribute & EFI_FILE_READ_ONLY, 0u);
  UINTN N = 1;
  // The handle was opened for reading, so the write is refused, and the handle still has to be
  // closed afterwards.
  EXPECT_EQ(F->Write(F, &N, "x"), EFI_ACCESS_DENIED);
  F->Close(F);
}

TEST_F(HostFsTest, DirectoriesReadEntryByEntry) {
  EFI_FILE_PROTOCOL *D = nullptr;
  ASSERT_EQ(Open(u"Sub", &D), EFI_SUCCESS);
  // Too small for any record. The call has to report the needed size without moving on, because
  // the loop below still expects "." as the first entry.
  UINTN Small = 10;
  alignas(8) uint8_t Buffer[256];
  EXPECT_EQ(D->Read(D, &Small, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Small, SIZE_OF_EFI_FILE_INFO + 2 * 2); // "." is first, as FAT stores it
  // A subdirectory reads its "." and ".." first, both directories, as a FAT one does.
  std::vector<std::string> Order;
  for (;;) {
    UINTN Size = sizeof Buffer;
    ASSERT_EQ(D->Read(D, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    auto *Entry = reinterpret_cast<EFI_FILE_INFO *>(Buffer);
    Order.push_back(Utf8FromUcs2(Entry->FileName));
    if (Order.size() <= 2) {
      EXPECT_NE(Entry->Attribute & EFI_FILE_DIRECTORY, 0u) << Order.back();
    }
  }
  // A vector is compared here, so the order matters as well as the names: the two dot entries,
  // then "Deeper" before "inner.txt".
  EXPECT_EQ(Order, (std::vector<std::string>{".", "..", "Deeper", "inner.txt"}));
  ASSERT_EQ(D->SetPosition(D, 0), EFI_SUCCESS);
  // Restarting is the only position a directory takes.
  EXPECT_EQ(D->SetPosition(D, 1), EFI_UNSUPPORTED);
  UINT64 Pos;
  EXPECT_EQ(D->GetPosition(D, &Pos), EFI_UNSUPPORTED);
  EXPECT_EQ(D->SetPosition(D, 0), EFI_SUCCESS);
  // The refused position calls leave the directory readable, and the restart just before makes all
  // four entries come back.
  EXPECT_EQ(List(D).size(), 4u);
  UINTN N = 1;
  EXPECT_EQ(D->Write(D, &N, "x"), EFI_UNSUPPORTED);
  D->Close(D);
  // The root lists neither symbolic link, whatever it points at, nor dot entries, and its own
  // information has an empty name.
  EXPECT_EQ(List(RootDir), (std::set<std::string>{"Readme.TXT", "Sub"}));
  auto RootInfo = Info(RootDir);
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(RootInfo.data())->FileName), "");
}

TEST_F(HostFsTest, NamesEndingInADotOrABlankAreNotListed) {
  // A path drops a trailing dot or blank, so these would be listed but open another name.
  WriteHost(Root / "Sub" / "trailing.", "dot");
  WriteHost(Root / "Sub" / "trailing ", "blank");
  fs::create_directory(Root / "Sub" / "folder.");
  EFI_FILE_PROTOCOL *D = nullptr;
  ASSERT_EQ(Open(u"Sub", &D), EFI_SUCCESS);
  // These are the fixture's own entries and the dot entries; the two files and the folder added
  // above are absent, though they exist on the host.
  EXPECT_EQ(List(D), (std::set<std::string>{".", "..", "Deeper", "inner.txt"}));
  D->Close(D);
}

TEST_F(HostFsTest, CreateDirectoryAndDelete) {
  EFI_FILE_PROTOCOL *D = nullptr;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  ASSERT_EQ(Open(u"NewDir", &D, Create, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  // The child is opened through the new folder's handle, so its bare name resolves against NewDir
  // and not against the root.
  ASSERT_EQ(D->Open(D, &F, u"child.txt", Create, 0), EFI_SUCCESS);
  F->Close(F);
  EXPECT_TRUE(fs::is_regular_file(Root / "NewDir" / "child.txt"));
  // A directory that still holds a file stays, with the warning, and the handle is gone.
  EXPECT_EQ(D->Delete(D), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Root / "NewDir"));
  // Delete released the folder handle even though the folder stayed, so the child is reached by
  // path from the root. It has to go before the folder can be deleted.
  ASSERT_EQ(Open(u"newdir\\CHILD.TXT", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  // Delete also closes the handle, on success and on the warning alike. Calling Close after it
  // would use a stale handle.
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  ASSERT_EQ(Open(u"NEWDIR", &D, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(D->Delete(D), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root / "NewDir"));
  // A handle opened for reading cannot delete.
  ASSERT_EQ(Open(u"Readme.TXT", &F), EFI_SUCCESS);
  // The refusal is a warning and not an error, and the handle is released all the same, so nothing
  // is left to close here.
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(Root / "Readme.TXT"));
}

// Case-insensitive look-ups remember a folder's names; every change, through the volume or on
// the host between opens, must show at the next open.
TEST_F(HostFsTest, CaseInsensitiveNamesFollowChangesThroughTheVolumeAndOnTheHost) {
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  const UINT64 Write = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Reports whether a name opens and closes the handle at once, so repeated probes add nothing to
  // the count of open handles.
  auto Opens = [this](const char16_t *Name) {
    EFI_FILE_PROTOCOL *F = nullptr;
    EFI_STATUS Status = Open(Name, &F);
    if (Status == EFI_SUCCESS) {
      F->Close(F);
    }
    return Status;
  };
  // A miss lists the folder.
  EXPECT_EQ(Opens(u"sub\\ALPHA.TXT"), EFI_NOT_FOUND);

  // Through the volume: a created file, a folder, a rename within the folder and out of it, a
  // delete.
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Sub\\Alpha.txt", &F, Create), EFI_SUCCESS);
  F->Close(F);
  EXPECT_EQ(Opens(u"sub\\ALPHA.TXT"), EFI_SUCCESS);
  ASSERT_EQ(Open(u"Sub\\Folder", &F, Create, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  F->Close(F);
  EXPECT_EQ(Opens(u"SUB\\folder"), EFI_SUCCESS);
  ASSERT_EQ(Open(u"SUB\\ALPHA.txt", &F, Write), EFI_SUCCESS);
  // A bare name keeps the file in its folder. The old name must stop matching and the new one must
  // start, both in the same remembered list.
  EXPECT_EQ(Rename(F, u"Gamma.txt"), EFI_SUCCESS);
  F->Close(F);
  EXPECT_EQ(Opens(u"sub\\alpha.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(Opens(u"sub\\GAMMA.TXT"), EFI_SUCCESS);
  ASSERT_EQ(Open(u"sub\\gamma.TXT", &F, Write), EFI_SUCCESS);
  // A leading backslash makes the target relative to the root, so this moves the file out of Sub.
  // The names of two folders change: Sub loses an entry and the root gains one.
  EXPECT_EQ(Rename(F, u"\\Delta.txt"), EFI_SUCCESS);
  F->Close(F);
  EXPECT_EQ(Opens(u"sub\\GAMMA.TXT"), EFI_NOT_FOUND);
  EXPECT_EQ(Opens(u"DELTA.TXT"), EFI_SUCCESS);
  ASSERT_EQ(Open(u"delta.txt", &F, Write), EFI_SUCCESS);
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  EXPECT_EQ(Opens(u"DELTA.txt"), EFI_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Root / "Delta.txt"));

  // On the host, between opens: a file added, renamed in case only, removed.
  WriteHost(Root / "Sub" / "Beta.TXT", "beta");
  EXPECT_EQ(Opens(u"sub\\beta.txt"), EFI_SUCCESS);
  // Only the spelling changes, and the look-up below matches neither spelling exactly. A
  // remembered "Beta.TXT" would name a file that no longer exists on a case-sensitive host.
  fs::rename(Root / "Sub" / "Beta.TXT", Root / "Sub" / "BETA.txt");
  EXPECT_EQ(Opens(u"sub\\Beta.Txt"), EFI_SUCCESS);
  fs::remove(Root / "Sub" / "BETA.txt");
  EXPECT_EQ(Opens(u"sub\\beta.txt"), EFI_NOT_FOUND);
  // A folder removed and made again with other names.
  fs::remove_all(Root / "Sub" / "Folder");
  fs::create_directories(Root / "Sub" / "Folder");
  WriteHost(Root / "Sub" / "Folder" / "Fresh.txt", "fresh");
  EXPECT_EQ(Opens(u"sub\\FOLDER\\fresh.TXT"), EFI_SUCCESS);
  EXPECT_EQ(Opens(u"sub\\FOLDER\\gone.TXT"), EFI_NOT_FOUND);
}

TEST_F(HostFsTest, SetInfoResizesRenamesMovesAndChangesAttributes) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Readme.TXT", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  auto Buffer = Info(F);
  auto *I = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
  // Shrinks the file from 12 bytes to 5, which leaves "hello" of "hello volume".
  I->FileSize = 5;
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Root / "Readme.TXT"), "hello");

  // Rename in place by a bare name, then move by a root-relative one.
  std::u16string NewName = u"Renamed.txt";
  std::vector<uint8_t> Renamed(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  // The copied fixed part already carries the new size of 5, so the renames below do not ask for
  // another resize.
  std::memcpy(Renamed.data(), I, SIZE_OF_EFI_FILE_INFO);
  auto *R = reinterpret_cast<EFI_FILE_INFO *>(Renamed.data());
  R->Size = Renamed.size();
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data()), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(Root / "Renamed.txt"));
  // The handle follows the file through each rename, so the same F is used for the move and for
  // the attempt after it.
  NewName = u"\\Sub\\Moved.txt";
  Renamed.resize(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  // Growing the vector may move its storage, so the record pointer is taken again. The fixed part
  // survives the resize; only the size and the name need writing.
  R = reinterpret_cast<EFI_FILE_INFO *>(Renamed.data());
  R->Size = Renamed.size();
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data()), EFI_SUCCESS);
  EXPECT_EQ(ReadHost(Root / "Sub" / "Moved.txt"), "hello");
  // Onto an existing name: refused, nothing lost.
  NewName = u"inner.txt";
  Renamed.resize(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  R = reinterpret_cast<EFI_FILE_INFO *>(Renamed.data());
  R->Size = Renamed.size();
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(ReadHost(Root / "Sub" / "inner.txt"), "inner");
  F->Close(F);

  // A read-only handle may change the attributes, nothing else.
  ASSERT_EQ(Open(u"Sub\\Moved.txt", &F), EFI_SUCCESS);
  Buffer = Info(F);
  I = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
  // The size, times and name are passed back as they were read, so the attribute is the only
  // difference and a read handle is enough.
  I->Attribute |= EFI_FILE_READ_ONLY;
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  struct stat St {};
  ASSERT_EQ(stat((Root / "Sub" / "Moved.txt").c_str(), &St), 0);
  // The read-only attribute shows on the host as the loss of write permission for owner, group and
  // others.
  EXPECT_EQ(St.st_mode & 0222, 0u);
  I->FileSize = 1;
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_ACCESS_DENIED);
  // The true size is put back so that the directory bit is the only thing left to refuse. An
  // existing file cannot be turned into a folder this way.
  I->FileSize = 5;
  I->Attribute |= EFI_FILE_DIRECTORY;
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_ACCESS_DENIED);
  // A record whose name is not terminated within its size is refused.
  I->Attribute &= ~EFI_FILE_DIRECTORY;
  // Two bytes of name leave room for the "M" of "Moved.txt" and no terminator. The buffer passed
  // is still full length, so the refusal comes from the size stated in the record.
  I->Size = SIZE_OF_EFI_FILE_INFO + 2;
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_BAD_BUFFER_SIZE);
  F->Close(F);
}

// Folders walked once are remembered; what the volume or the host changes later must still be
// what the next open sees.
TEST_F(HostFsTest, OpensFollowFoldersRenamedOrReplacedAfterTheyWereWalked) {
  EFI_FILE_PROTOCOL *F = nullptr;
  // Walking down into Deeper and back up visits both folders, which gives the volume something to
  // remember about each before Sub is renamed.
  ASSERT_EQ(Open(u"Sub\\Deeper\\..\\inner.txt", &F), EFI_SUCCESS);
  F->Close(F);

  // Renamed through the volume: the old path is gone, the new one opens.
  EFI_FILE_PROTOCOL *Dir = nullptr;
  ASSERT_EQ(Open(u"Sub", &Dir, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  auto Buffer = Info(Dir);
  std::u16string NewName = u"Moved";
  std::vector<uint8_t> Renamed(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  std::memcpy(Renamed.data(), Buffer.data(), SIZE_OF_EFI_FILE_INFO);
  auto *R = reinterpret_cast<EFI_FILE_INFO *>(Renamed.data());
  R->Size = Renamed.size();
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  ASSERT_EQ(Dir->SetInfo(Dir, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data()), EFI_SUCCESS);
  Dir->Close(Dir);
  EXPECT_EQ(Open(u"Sub\\Deeper\\..\\inner.txt", &F), EFI_NOT_FOUND);
  ASSERT_EQ(Open(u"Moved\\Deeper\\..\\inner.txt", &F), EFI_SUCCESS);
  F->Close(F);

  // Replaced on the host behind the volume's back: the new folder's files are found.
  fs::remove_all(Root / "Moved");
  fs::create_directories(Root / "Moved" / "Deeper");
  WriteHost(Root / "Moved" / "other.txt", "other");
  EXPECT_EQ(Open(u"Moved\\Deeper\\..\\inner.txt", &F), EFI_NOT_FOUND);
  ASSERT_EQ(Open(u"Moved\\Deeper\\..\\other.txt", &F), EFI_SUCCESS);
  F->Close(F);
}

TEST_F(HostFsTest, SetInfoSetsTimesAndRefusesInvalidOnes) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Readme.TXT", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  auto Buffer = Info(F);
  auto *I = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
  // The fields run year, month, day, hour, minute, second, so this is 3 February 2001, 04:05:06,
  // with no time zone given. The rest of the record goes back unchanged.
  I->ModificationTime = {2001, 2, 3, 4, 5, 6, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  // The reference below points into this buffer, so the buffer has to stay alive while the fields
  // are compared.
  auto After = Info(F);
  const EFI_TIME &M = reinterpret_cast<EFI_FILE_INFO *>(After.data())->ModificationTime;
  EXPECT_EQ(M.Year, 2001);
  EXPECT_EQ(M.Month, 2);
  EXPECT_EQ(M.Day, 3);
  EXPECT_EQ(M.Hour, 4);
  EXPECT_EQ(M.Second, 6);
  // Months end at 12, so the whole request is refused as invalid.
  I->ModificationTime.Month = 13;
  EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Buffer.size(), Buffer.data()), EFI_INVALID_PARAMETER);
  F->Close(F);
}

TEST_F(HostFsTest, VolumeInformationAndLabel) {
  auto Buffer = Info(RootDir, EFI_FILE_SYSTEM_INFO_ID);
  auto *I = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer.data());
  EXPECT_EQ(I->ReadOnly, FALSE);
  EXPECT_GT(I->VolumeSize, 0u);
  // Before a label is set, the volume reports the name of its host folder.
  EXPECT_EQ(Utf8FromUcs2(I->VolumeLabel), "vol");
  const char16_t Label[] = u"BOOT";
  // The size is in bytes and includes the terminator: 5 units of 2 bytes, 10 in all.
  EXPECT_EQ(RootDir->SetInfo(RootDir, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof Label, Label),
            EFI_SUCCESS);
  Buffer = Info(RootDir, EFI_FILE_SYSTEM_VOLUME_LABEL_ID);
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<CHAR16 *>(Buffer.data())), "BOOT");
  // The new label has to show in the volume information too, not only in the label query above.
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(
                             Info(RootDir, EFI_FILE_SYSTEM_INFO_ID).data())
                             ->VolumeLabel),
            "BOOT");
}

TEST_F(HostFsTest, HostileNamesReachNothingOutside) {
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  // The names cover climbing above the root, host-style absolute paths, links, a colon, and a
  // control character. Some climb only after a valid first component, so looking at the start of a
  // path is not enough.
  const char16_t *Names[] = {
      u"..\\outside\\secret",
      u"\\..\\outside\\secret",
      u"..\\..\\..\\..\\etc\\passwd",
      u"/etc/passwd",
      u"\\/etc/passwd",
      u"escape\\secret",
      u"escape",
      u"secret-link",
      u"Sub\\..\\..\\outside\\secret",
      u"C:\\outside\\secret",
      u"a:b",
      u"bad\x01name",
      u"inside-link",
      u"Sub\\..\\escape",
      u"..",
  };
  for (const char16_t *Name : Names) {
    // Each name is tried for creation as well as for reading: a name that is merely not found when
    // read could otherwise be created as a new file.
    for (UINT64 Mode : {EFI_FILE_MODE_READ, Create}) {
      EFI_FILE_PROTOCOL *F = nullptr;
      EFI_STATUS S = Open(Name, &F, Mode, 0);
      EXPECT_TRUE(EFI_ERROR(S)) << Utf8FromUcs2(Name) << " mode " << Mode;
      if (!EFI_ERROR(S)) {
        F->Close(F);
      }
    }
  }
  // Nothing appeared outside, nothing was changed there, nothing odd was created inside.
  EXPECT_EQ(ReadHost(Outside / "secret"), "do not read");
  // The outside folder started with "secret" alone, so a count of 1 means no name led to a file
  // being created there.
  size_t OutsideCount = std::distance(fs::directory_iterator(Outside), fs::directory_iterator());
  EXPECT_EQ(OutsideCount, 1u);
  EXPECT_EQ(List(RootDir), (std::set<std::string>{"Readme.TXT", "Sub"}));
  // Renames cannot leave either.
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Readme.TXT", &F, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  // The first two targets would land in the scratch folder and the third in the outside folder
  // through the link. The two checks after the loop look in exactly those places.
  for (std::u16string Target : {u"..\\stolen", u"\\..\\stolen", u"escape\\stolen"}) {
    EXPECT_TRUE(EFI_ERROR(Rename(F, Target))) << Utf8FromUcs2(Target.c_str());
  }
  F->Close(F);
  EXPECT_FALSE(fs::exists(Scratch / "stolen"));
  EXPECT_FALSE(fs::exists(Outside / "stolen"));
  EXPECT_TRUE(fs::exists(Root / "Readme.TXT"));
}

TEST_F(HostFsTest, ReadOnlyVolumeRefusesEveryChange) {
  std::string Error;
  // A second volume over the same folder, with its own index, while the fixture's writable one
  // stays open. The refusals below therefore come from the volume's mode and not from the host
  // folder's permissions.
  auto Ro = OpenHostVolume(Root.string(), true, 1, Error);
  ASSERT_TRUE(Ro);
  EFI_FILE_PROTOCOL *R = nullptr;
  ASSERT_EQ(HostVolumeProtocol(*Ro)->OpenVolume(HostVolumeProtocol(*Ro), &R), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  EXPECT_EQ(R->Open(R, &F, u"Readme.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_WRITE_PROTECTED);
  const char16_t Label[] = u"X";
  EXPECT_EQ(R->SetInfo(R, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof Label, Label),
            EFI_WRITE_PROTECTED);
  // The root handle is closed before its volume, the same order as in TearDown. F needs no close
  // because its open was refused.
  R->Close(R);
  CloseHostVolume(Ro);
}

TEST_F(HostFsTest, StaleHandlesAreRefused) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(u"Readme.TXT", &F), EFI_SUCCESS);
  // Keeps the function pointers from before the close. The object behind F may be gone afterwards,
  // so the calls go through the copy and pass F only as the handle value to be refused.
  EFI_FILE_PROTOCOL Copy = *F;
  ASSERT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(Copy.Close(F), EFI_INVALID_PARAMETER);
  UINTN N = 1;
  char C;
  EXPECT_EQ(Copy.Read(F, &N, &C), EFI_INVALID_PARAMETER);
}

} // namespace
