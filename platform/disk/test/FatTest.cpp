// The FAT driver against images made and checked by the real tools: mkfs.fat builds them,
// mmd/mcopy fill them, mdir/mtype/mattrib read them back and fsck.fat -n judges them after our
// writes. Corrupt images must be refused or read safely.
#include "platform/disk/Fat.h"
#include "platform/blockio/DiskImage.h"
#include "platform/core/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Exit stays -1 when the command could not be started or did not exit normally, so comparing it
// with 0 covers those cases too.
struct Output {
  int Exit = -1;
  std::string Text;
};

// Error text is merged into the result, so a tool's complaint shows up in a failed comparison. In
// a compound command the redirection applies to the last part alone.
Output Sh(const std::string &Command) {
  Output O;
  FILE *P = popen((Command + " 2>&1").c_str(), "r");
  if (P == nullptr) {
    return O;
  }
  std::array<char, 4096> Buf;
  size_t N;
  // Read to the end before pclose: stopping early could leave the tool blocked on, or killed by, a
  // pipe that nobody reads.
  while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) {
    O.Text.append(Buf.data(), N);
  }
  int Status = pclose(P);
  O.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return O;
}

bool HaveTools() {
  return Sh("command -v mkfs.fat && command -v mcopy && command -v fsck.fat").Exit == 0;
}

struct Layout {
  const char *Name;
  const char *MkfsArgs;
  unsigned Kilobytes;
  FatType Type;
};

// Found by the test framework when it prints a parameter; without it a failure would show the
// structure's raw bytes.
void PrintTo(const Layout &L, std::ostream *Out) {
  *Out << L.Name;
}

// The type follows from the cluster count, so the sizes matter. For FAT32, 40960 KiB with one
// 512-byte sector per cluster is 81920 sectors, which leaves more than the 65525 clusters that
// type needs.
const Layout kLayouts[] = {
    {"fat12", "-F 12", 1440, FatType::Fat12},
    {"fat16", "-F 16", 16384, FatType::Fat16},
    {"fat32", "-F 32 -s 1", 40960, FatType::Fat32},
};

// Each test gets a fresh image in its own scratch directory, filled by the tools and then mounted
// through the driver. Disk, Volume and Root form a stack: Mount builds it upwards and Unmount
// takes it down in reverse. Tools should look at the image when the driver has no unwritten
// changes, which is what ExpectClean arranges.
class FatTest : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override {
    if (!HaveTools()) {
      GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    char Template[] = "/tmp/fwfat-XXXXXX";
    Scratch = mkdtemp(Template);
    Image = (Scratch / "disk.img").string();
    ASSERT_EQ(Sh("mkfs.fat " + std::string(GetParam().MkfsArgs) + " -n TESTVOL -C " + Image + " " +
                 std::to_string(GetParam().Kilobytes))
                  .Exit,
              0);
    // A file of several clusters with a recognisable pattern.
    std::string Big;
    // The 26-letter cycle does not divide a 512-byte sector evenly, so sectors read in the wrong
    // order show up as a broken pattern.
    for (int I = 0; I < 20000; ++I) {
      Big += char('a' + I % 26);
    }
    WriteHost(Scratch / "big.bin", Big);
    WriteHost(Scratch / "small.txt", "small file\n");
    std::string M = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(Sh(M + "mmd -i " + Image + " ::/Docs ::/Docs/Nested").Exit, 0);
    ASSERT_EQ(Sh(M + "mcopy -i " + Image + " " + (Scratch / "big.bin").string() +
                 " '::/Docs/A Long Name With Spaces.bin'")
                  .Exit,
              0);
    ASSERT_EQ(
        Sh(M + "mcopy -i " + Image + " " + (Scratch / "small.txt").string() + " ::/README.TXT")
            .Exit,
        0);
    ASSERT_EQ(Sh(M + "mcopy -i " + Image + " " + (Scratch / "small.txt").string() +
                 " ::/Docs/Nested/lower.txt")
                  .Exit,
              0);
    // Comes last, so the driver does not hold the volume while the tools are still changing the
    // image.
    Mount();
  }

  // Runs after a skipped or failed SetUp as well, so it has to cope with nothing mounted and no
  // scratch directory.
  void TearDown() override {
    Unmount();
    if (!Scratch.empty()) {
      fs::remove_all(Scratch);
    }
  }

  // The assertions here return from Mount alone, not from the test that called it.
  void Mount() {
    std::string Error;
    Disk = OpenDiskImage(Image, false, 0, Error);
    ASSERT_TRUE(Disk) << Error;
    Volume = MountFat(DiskImageBlockIo(*Disk), Error);
    ASSERT_TRUE(Volume) << Error;
    ASSERT_EQ(FatProtocol(*Volume)->OpenVolume(FatProtocol(*Volume), &Root), EFI_SUCCESS);
  }

  // Can be called when nothing is mounted. The volume goes before the disk because it reads and
  // writes through the disk's block interface.
  void Unmount() {
    if (Root != nullptr) {
      Root->Close(Root);
      Root = nullptr;
    }
    if (Volume) {
      // Every test thereby also checks for leaked handles: each file opened must have been closed
      // or deleted by now.
      EXPECT_EQ(FatOpenHandles(*Volume), 0u);
    }
    Volume.reset();
    Disk.reset();
  }

  static void WriteHost(const fs::path &P, const std::string &Data) {
    std::ofstream Out(P, std::ios::binary);
    Out << Data;
  }

  // Checks the status against Expected and returns null if the open left the handle unset, so
  // callers expecting success still test the pointer.
  EFI_FILE_PROTOCOL *Open(const char16_t *Name, UINT64 Mode = EFI_FILE_MODE_READ,
                          UINT64 Attributes = 0, EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_FILE_PROTOCOL *F = nullptr;
    EXPECT_EQ(Root->Open(Root, &F, Name, Mode, Attributes), Expected) << Utf8FromUcs2(Name);
    return F;
  }

  std::string ReadAll(EFI_FILE_PROTOCOL *F) {
    std::string Out;
    for (;;) {
      char Buf[3000];
      // N is both input and output: it goes in as the buffer size and comes back as the byte
      // count, so it is set again on each pass. Zero means the end of the file.
      UINTN N = sizeof Buf;
      EXPECT_EQ(F->Read(F, &N, Buf), EFI_SUCCESS);
      if (N == 0) {
        return Out;
      }
      Out.append(Buf, N);
    }
  }

  // Every path on the volume in the form "mdir -/ -b" prints.
  void Walk(EFI_FILE_PROTOCOL *Dir, const std::string &Prefix, std::set<std::string> &Out) {
    for (;;) {
      alignas(8) uint8_t Buf[1024];
      UINTN N = sizeof Buf;
      ASSERT_EQ(Dir->Read(Dir, &N, Buf), EFI_SUCCESS);
      if (N == 0) {
        return;
      }
      auto *I = reinterpret_cast<EFI_FILE_INFO *>(Buf);
      std::string Name = Utf8FromUcs2(I->FileName);
      if (Name == "." || Name == "..") {
        continue; // stored in every subdirectory, as the tools list them with -a
      }
      if (I->Attribute & EFI_FILE_DIRECTORY) {
        Out.insert(Prefix + Name + "/");
        EFI_FILE_PROTOCOL *Sub = nullptr;
        // Opened relative to Dir by the bare name just read, which also tests lookups from a
        // subdirectory handle.
        ASSERT_EQ(Dir->Open(Dir, &Sub, I->FileName, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
        Walk(Sub, Prefix + Name + "/", Out);
        Sub->Close(Sub);
      } else {
        Out.insert(Prefix + Name);
      }
    }
  }

  std::set<std::string> OurListing() {
    std::set<std::string> Out;
    // Reading moves the root handle's position to the end of the directory, so a second listing
    // through the same handle would start there unless it is mounted again or repositioned.
    Walk(Root, "::/", Out);
    return Out;
  }

  std::set<std::string> ToolListing() {
    Output O = Sh("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + Image + " ::/");
    EXPECT_EQ(O.Exit, 0) << O.Text;
    std::set<std::string> Out;
    size_t Start = 0;
    while (Start < O.Text.size()) {
      size_t End = O.Text.find('\n', Start);
      std::string Line = O.Text.substr(Start, End - Start);
      if (!Line.empty()) {
        Out.insert(Line);
      }
      // A last line without a newline gives npos for End; moving Start to the end of the text
      // stops the loop instead of wrapping to 0.
      Start = End == std::string::npos ? O.Text.size() : End + 1;
    }
    return Out;
  }

  // The checker needs everything on the image, so the volume is unmounted first and mounted again
  // afterwards. Unmount expects no open handles, so callers close theirs before this, and any
  // later use must go through the new Root.
  void ExpectClean() {
    Unmount();
    Output O = Sh("fsck.fat -n " + Image);
    EXPECT_EQ(O.Exit, 0) << O.Text;
    // Some findings are printed without a failing exit code, so an exclamation mark in the text is
    // treated as a complaint too.
    EXPECT_EQ(O.Text.find('!'), std::string::npos) << O.Text;
    Mount();
  }

  // Members are destroyed in reverse order, which would also take Volume down before Disk if
  // Unmount had not run.
  fs::path Scratch;
  std::string Image;
  DiskImagePtr Disk;
  FatVolumePtr Volume;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

constexpr UINT64 kRW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = kRW | EFI_FILE_MODE_CREATE;

TEST_P(FatTest, ReadsWhatTheToolsWrote) {
  EXPECT_EQ(FatTypeOf(*Volume), GetParam().Type);
  EXPECT_EQ(OurListing(), ToolListing());
  // Differs in case from the stored name, so this covers case-insensitive lookup along with a
  // leading separator and a long name.
  EFI_FILE_PROTOCOL *F = Open(u"\\docs\\a long name with SPACES.bin");
  ASSERT_NE(F, nullptr);
  std::string Expected =
      Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + Image + " '::/Docs/A Long Name With Spaces.bin'").Text;
  EXPECT_EQ(ReadAll(F), Expected);
  // Guards the comparison above: if mtype had failed, its error text would be the expected string.
  EXPECT_EQ(Expected.size(), 20000u);
  F->Close(F);
  // The 8.3 alias opens the same file.
  F = Open(u"DOCS\\ALONGN~1.BIN");
  ASSERT_NE(F, nullptr);
  F->Close(F);
  // The label and the free space.
  UINTN Size = 0;
  // The first call passes no buffer; it must fail and put the needed size into Size, which the
  // second call then uses.
  EXPECT_EQ(Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Buf(Size);
  ASSERT_EQ(Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, &Size, Buf.data()), EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buf.data());
  EXPECT_EQ(Utf8FromUcs2(Info->VolumeLabel), "TESTVOL");
  Output Free = Sh("MTOOLS_SKIP_CHECK=1 mdir -i " + Image + " ::/ | grep 'bytes free'");
  std::string Digits;
  // The tool may split the number into groups, so only the digits are kept: "1 213 952" becomes
  // "1213952".
  for (char C : Free.Text) {
    if (C >= '0' && C <= '9') {
      Digits += C;
    }
  }
  EXPECT_EQ(std::to_string(Info->FreeSpace), Digits) << Free.Text;
}

TEST_P(FatTest, WritesLeaveAVolumeTheCheckerAccepts) {
  // Create and write with a long name, in a new directory.
  EFI_FILE_PROTOCOL *D = Open(u"New Folder", kCreate, EFI_FILE_DIRECTORY);
  ASSERT_NE(D, nullptr);
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(D->Open(D, &F, u"Notes for later.txt", kCreate, 0), EFI_SUCCESS);
  std::string Text = "first line\r\nsecond line\r\n";
  UINTN N = Text.size();
  ASSERT_EQ(F->Write(F, &N, Text.data()), EFI_SUCCESS);
  // Extend past a cluster boundary, then truncate back.
  std::string Pattern(9000, 'x');
  N = Pattern.size();
  ASSERT_EQ(F->Write(F, &N, Pattern.data()), EFI_SUCCESS);
  UINTN InfoSize = 512;
  alignas(8) uint8_t InfoBuf[512];
  ASSERT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, InfoBuf), EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(InfoBuf);
  EXPECT_EQ(Info->FileSize, Text.size() + Pattern.size());
  // Lowering FileSize through SetInfo truncates: back to 25 bytes, so the clusters added for the
  // pattern have to be freed. The checker would report them as lost if they were not.
  Info->FileSize = Text.size();
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, InfoSize, InfoBuf), EFI_SUCCESS);
  F->Close(F);
  // A short upper-case name, a lower-case one, and one that needs a numeric tail.
  for (const char16_t *Name : {u"UPPER.TXT", u"lower.txt", u"Mixed Case Name.Document"}) {
    ASSERT_EQ(D->Open(D, &F, Name, kCreate, 0), EFI_SUCCESS);
    N = 3;
    ASSERT_EQ(F->Write(F, &N, "abc"), EFI_SUCCESS);
    F->Close(F);
  }
  D->Close(D);
  // All handles are closed by now, as the unmount inside requires. F and D are opened again below
  // on the new Root.
  ExpectClean();

  // Rename in place, move to another directory, mark read-only, delete.
  F = Open(u"New Folder\\lower.txt", kRW);
  ASSERT_NE(F, nullptr);
  // The path starts with a separator, so it counts from the root and SetInfo moves the file to
  // another directory as well as renaming it.
  std::u16string NewName = u"\\Docs\\Nested\\moved here.txt";
  // The record is a fixed part followed by the name and its terminator: 27 characters plus one, at
  // 2 bytes each, add 56 bytes.
  std::vector<uint8_t> Rename(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2);
  // GetInfo overwrites InfoSize with the size it used, so the full capacity is restored before
  // each call.
  InfoSize = sizeof InfoBuf;
  ASSERT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, InfoBuf), EFI_SUCCESS);
  // Copies the fixed part alone, so that size, times and attributes stay as they are and SetInfo
  // sees just the new name and the read-only bit.
  std::memcpy(Rename.data(), InfoBuf, SIZE_OF_EFI_FILE_INFO);
  auto *R = reinterpret_cast<EFI_FILE_INFO *>(Rename.data());
  R->Size = Rename.size();
  R->Attribute |= EFI_FILE_READ_ONLY;
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  ASSERT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Rename.size(), Rename.data()), EFI_SUCCESS);
  F->Close(F);
  F = Open(u"README.TXT", kRW);
  ASSERT_NE(F, nullptr);
  // Delete closes the handle whatever its result, so F must not be used or closed again.
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  // A whole directory moves and keeps its contents.
  D = Open(u"Docs\\Nested", kRW);
  ASSERT_NE(D, nullptr);
  NewName = u"\\Nested Moved";
  Rename.assign(SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2, 0);
  InfoSize = sizeof InfoBuf;
  ASSERT_EQ(D->GetInfo(D, &EFI_FILE_INFO_ID, &InfoSize, InfoBuf), EFI_SUCCESS);
  std::memcpy(Rename.data(), InfoBuf, SIZE_OF_EFI_FILE_INFO);
  R = reinterpret_cast<EFI_FILE_INFO *>(Rename.data());
  R->Size = Rename.size();
  std::memcpy(R->FileName, NewName.c_str(), (NewName.size() + 1) * 2);
  ASSERT_EQ(D->SetInfo(D, &EFI_FILE_INFO_ID, Rename.size(), Rename.data()), EFI_SUCCESS);
  D->Close(D);
  // The label.
  const char16_t Label[] = u"RENAMED";
  // The size counts the terminator: 8 characters of 2 bytes are 16.
  ASSERT_EQ(Root->SetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof Label, Label),
            EFI_SUCCESS);
  ExpectClean();

  // README.TXT is gone, and lower.txt appears once: the one made in New Folder is now "moved
  // here.txt", while the one listed is from SetUp.
  std::set<std::string> Expected = {
      "::/Docs/",
      "::/Docs/A Long Name With Spaces.bin",
      "::/New Folder/",
      "::/New Folder/Notes for later.txt",
      "::/New Folder/UPPER.TXT",
      "::/New Folder/Mixed Case Name.Document",
      "::/Nested Moved/",
      "::/Nested Moved/lower.txt",
      "::/Nested Moved/moved here.txt",
  };
  // The tools are asked first and the driver second, against the same fixed set, so an error the
  // two share would still show.
  EXPECT_EQ(ToolListing(), Expected);
  EXPECT_EQ(OurListing(), Expected);
  EXPECT_EQ(
      Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + Image + " '::/New Folder/Notes for later.txt'").Text,
      Text);
  Output Attr = Sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + Image + " '::/Nested Moved/moved here.txt'");
  EXPECT_NE(Attr.Text.find('R'), std::string::npos) << Attr.Text;
  Output LabelOut = Sh("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + Image + " ::");
  EXPECT_NE(LabelOut.Text.find("RENAMED"), std::string::npos) << LabelOut.Text;
}

// Lookups in a directory that keeps changing: created names are found under any case, deleted
// ones are gone, and names reusing the entries of deleted ones are found; the tools agree.
TEST_P(FatTest, LookupsFollowCreatesAndDeletesInOneDirectory) {
  EFI_FILE_PROTOCOL *D = Open(u"Many", kCreate, EFI_FILE_DIRECTORY);
  ASSERT_NE(D, nullptr);
  auto NameOf = [](int I) {
    // 8.3 in lower and upper case, and long names that need a numeric tail.
    std::string Name = I % 3 == 0   ? "f" + std::to_string(I) + ".txt"
                       : I % 3 == 1 ? "UP" + std::to_string(I) + ".BIN"
                                    : "A long name number " + std::to_string(I) + ".text";
    return Name;
  };
  auto Swapped = [](std::string Name) {
    for (char &C : Name) {
      // The unsigned cast is needed for isupper, which is undefined for negative values other than
      // EOF.
      C = std::isupper(static_cast<unsigned char>(C)) ? char(std::tolower(C))
                                                      : char(std::toupper(C));
    }
    return Name;
  };
  auto Opens = [&](const std::string &Name, UINT64 Mode = EFI_FILE_MODE_READ) {
    EFI_FILE_PROTOCOL *F = nullptr;
    std::u16string Wide = Ucs2FromUtf8(Name);
    EFI_STATUS Status = D->Open(D, &F, Wide.c_str(), Mode, 0);
    // A failed open becomes null, so the caller can use a missing name as an ordinary result.
    return Status == EFI_SUCCESS ? F : nullptr;
  };
  std::set<std::string> Present;
  for (int I = 0; I < 36; ++I) {
    EFI_FILE_PROTOCOL *F = Opens(NameOf(I), kCreate);
    ASSERT_NE(F, nullptr) << NameOf(I);
    F->Close(F);
    Present.insert(NameOf(I));
  }
  // Steps of 4 run through all three kinds of name (0, 4 and 8 leave remainders 0, 1 and 2), so
  // short and long entry sets are both freed. Nine of the 36 files go.
  for (int I = 0; I < 36; I += 4) {
    EFI_FILE_PROTOCOL *F = Opens(Swapped(NameOf(I)), kRW);
    ASSERT_NE(F, nullptr) << NameOf(I);
    EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
    Present.erase(NameOf(I));
  }
  // New names land in the freed entries.
  for (int I = 100; I < 112; ++I) {
    EFI_FILE_PROTOCOL *F = Opens(NameOf(I), kCreate);
    ASSERT_NE(F, nullptr) << NameOf(I);
    F->Close(F);
    Present.insert(NameOf(I));
  }
  // Covers names still present, the deleted ones, and 36 to 99, which were never created; the last
  // two groups must fail to open.
  for (int I = 0; I < 112; ++I) {
    EFI_FILE_PROTOCOL *F = Opens(Swapped(NameOf(I)));
    EXPECT_EQ(F != nullptr, Present.count(NameOf(I)) == 1) << NameOf(I);
    if (F != nullptr) {
      F->Close(F);
    }
  }
  D->Close(D);
  ExpectClean();
  std::set<std::string> Listed;
  for (const std::string &Path : ToolListing()) {
    // Keeps what lies below the directory and leaves out the directory's own line. The prefix is 8
    // characters long, so substr(8) leaves the bare name.
    if (Path.rfind("::/Many/", 0) == 0 && Path != "::/Many/") {
      Listed.insert(Path.substr(8));
    }
  }
  EXPECT_EQ(Listed, Present);
}

TEST_P(FatTest, FillingTheDiskFailsCleanlyAtTheLastCluster) {
  EFI_FILE_PROTOCOL *F = Open(u"filler.bin", kCreate);
  ASSERT_NE(F, nullptr);
  std::vector<char> Chunk(64 * 1024, 'f');
  EFI_STATUS S = EFI_SUCCESS;
  UINT64 Total = 0;
  while (S == EFI_SUCCESS) {
    UINTN N = Chunk.size();
    S = F->Write(F, &N, Chunk.data());
    // The failing write reports in N how much still fitted, so Total is the file's real length
    // including a partial last chunk.
    Total += N;
  }
  EXPECT_EQ(S, EFI_VOLUME_FULL);
  UINTN Size = 0;
  Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, &Size, nullptr);
  std::vector<uint8_t> Buf(Size);
  ASSERT_EQ(Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, &Size, Buf.data()), EFI_SUCCESS);
  // Zero free space shows that the last write used every remaining cluster instead of giving up on
  // the whole chunk.
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buf.data())->FreeSpace, 0u);
  F->Close(F);
  // A new file can be created (an entry fits) but gets no data.
  F = Open(u"one more.txt", kCreate);
  ASSERT_NE(F, nullptr);
  UINTN N = 1;
  EXPECT_EQ(F->Write(F, &N, "x"), EFI_VOLUME_FULL);
  // A failed write must report that nothing was stored, not leave the requested count in place.
  EXPECT_EQ(N, 0u);
  F->Close(F);
  ExpectClean();
  Output Dir = Sh("MTOOLS_SKIP_CHECK=1 mdir -i " + Image + " ::/filler.bin");
  // A loose check: only the first three digits of the length are looked for in the tool's output.
  EXPECT_NE(Dir.Text.find(std::to_string(Total).substr(0, 3)), std::string::npos) << Dir.Text;
  // Deleting gives the space back.
  F = Open(u"filler.bin", kRW);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  // If the deletion left clusters marked as used, the checker would complain here.
  ExpectClean();
}

TEST_P(FatTest, InterleavedGappedAndOverwritingWritesReadBackByTheTools) {
  // Two files written in turns get chains that break off and resume elsewhere; writes of whole
  // and partial clusters, a gap past the end and an overwrite across a break must all land.
  EFI_FILE_PROTOCOL *A = Open(u"a.bin", kCreate);
  EFI_FILE_PROTOCOL *B = Open(u"b.bin", kCreate);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  std::string ExpectA, ExpectB;
  // Writes through the driver and applies the same change to the expected string. An assertion in
  // the lambda ends the lambda alone; the comparisons at the end still catch what went wrong.
  auto Put = [](EFI_FILE_PROTOCOL *F, std::string &Expect, UINT64 At, const std::string &Data) {
    ASSERT_EQ(F->SetPosition(F, At), EFI_SUCCESS);
    UINTN N = Data.size();
    ASSERT_EQ(F->Write(F, &N, Data.data()), EFI_SUCCESS);
    ASSERT_EQ(N, Data.size());
    // Growing with zero bytes models the gap: when At lies past the old end, the bytes in between
    // must read as zeros.
    if (Expect.size() < At + Data.size()) {
      Expect.resize(At + Data.size(), '\0');
    }
    Expect.replace(At, Data.size(), Data);
  };
  auto Pattern = [](size_t Size, int Seed) {
    std::string Out(Size, '\0');
    for (size_t I = 0; I < Size; ++I) {
      // The sequence repeats every 53 bytes, which shares no factor with 512, so neighbouring
      // sectors differ and a swapped or misplaced one is noticed.
      Out[I] = char('A' + (I * 7 + Seed) % 53);
    }
    return Out;
  };
  for (int Round = 0; Round < 6; ++Round) {
    // The lengths grow by 700 and mostly end inside a sector, so later appends start in a partly
    // filled cluster. After six rounds A has 19716 bytes and B has 10752.
    Put(A, ExpectA, ExpectA.size(), Pattern(1536 + Round * 700, Round));
    Put(B, ExpectB, ExpectB.size(), Pattern(512 * (Round + 1), Round + 9));
  }
  // Starts at 22716 and ends at 24764, leaving 3000 bytes in between that no write touched.
  Put(A, ExpectA, ExpectA.size() + 3000, Pattern(2048, 3)); // past the end: the gap reads zeros
  // Covers bytes 1000 to 24263, so the first 1000 and the last 500 must survive the overwrite.
  Put(A, ExpectA, 1000, Pattern(ExpectA.size() - 1500, 5)); // across every break in the chain
  // Starts at byte 7 so that both the first and the last sector are changed in part and must keep
  // their other bytes.
  Put(B, ExpectB, 7, Pattern(5000, 1));
  for (auto [F, Expect] : {std::pair{A, &ExpectA}, std::pair{B, &ExpectB}}) {
    // Ten bytes longer than the file: the read has to stop at the end and say so in N, or the
    // resized string will not match.
    std::string Back(Expect->size() + 10, '?');
    UINTN N = Back.size();
    ASSERT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
    ASSERT_EQ(F->Read(F, &N, Back.data()), EFI_SUCCESS);
    Back.resize(N);
    // Compared as a bool so that a failure does not print many thousands of bytes.
    EXPECT_TRUE(Back == *Expect) << "read back through the handle";
    F->Close(F);
  }
  ExpectClean();
  std::string M = "MTOOLS_SKIP_CHECK=1 ";
  EXPECT_TRUE(Sh(M + "mtype -i " + Image + " ::/a.bin").Text == ExpectA) << "a.bin by the tools";
  EXPECT_TRUE(Sh(M + "mtype -i " + Image + " ::/b.bin").Text == ExpectB) << "b.bin by the tools";
}

// Opening from a file handle treats the file itself as the starting point: one dot is the file,
// one step up its directory, and two steps up the directory above that.
TEST_P(FatTest, NamesRelativeToAFileResolveAgainstItsPath) {
  EFI_FILE_PROTOCOL *F = Open(u"Docs\\Nested\\lower.txt");
  ASSERT_NE(F, nullptr);
  for (auto [Name, Expected] :
       {std::pair{u".", "lower.txt"}, std::pair{u"..", "Nested"}, std::pair{u"..\\..", "Docs"}}) {
    EFI_FILE_PROTOCOL *G = nullptr;
    ASSERT_EQ(F->Open(F, &G, Name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    alignas(8) uint8_t Buf[512];
    UINTN N = sizeof Buf;
    ASSERT_EQ(G->GetInfo(G, &EFI_FILE_INFO_ID, &N, Buf), EFI_SUCCESS);
    EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buf)->FileName), Expected);
    G->Close(G);
  }
  EFI_FILE_PROTOCOL *G = nullptr;
  // A plain name below a file cannot exist, and the answer must be "not found" and not a lookup in
  // the containing directory.
  EXPECT_EQ(F->Open(F, &G, u"below", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  F->Close(F);
}

// The names a directory handle reads, in order.
std::vector<std::string> Names(EFI_FILE_PROTOCOL *Dir) {
  std::vector<std::string> Out;
  // Bounded so that a directory which never reports its end fails a comparison instead of hanging
  // the test.
  for (int Guard = 0; Guard < 10000; ++Guard) {
    alignas(8) uint8_t Buf[1024];
    UINTN N = sizeof Buf;
    // An error ends the list just like the real end does, so callers see a short list and not a
    // status.
    if (Dir->Read(Dir, &N, Buf) != EFI_SUCCESS || N == 0) {
      break;
    }
    Out.push_back(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buf)->FileName));
  }
  return Out;
}

TEST_P(FatTest, SubdirectoriesReadTheirDotEntriesAndTheRootHasNoName) {
  std::vector<std::string> Top = Names(Root);
  // The root has no dot entries on disk, and the driver must not invent them.
  EXPECT_EQ(std::count(Top.begin(), Top.end(), "."), 0);
  EXPECT_EQ(std::count(Top.begin(), Top.end(), ".."), 0);
  alignas(8) uint8_t Buf[512];
  UINTN N = sizeof Buf;
  ASSERT_EQ(Root->GetInfo(Root, &EFI_FILE_INFO_ID, &N, Buf), EFI_SUCCESS);
  EXPECT_EQ(Utf8FromUcs2(reinterpret_cast<EFI_FILE_INFO *>(Buf)->FileName), "");
  EFI_FILE_PROTOCOL *Parent = nullptr;
  // There is nothing above the root, so going up fails instead of staying where it is.
  EXPECT_EQ(Root->Open(Root, &Parent, u"..", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // mmd stored "." and ".." in the subdirectory, and so does our own mkdir.
  EFI_FILE_PROTOCOL *Made = Open(u"Docs\\Made Here", kCreate, EFI_FILE_DIRECTORY);
  // The handle stays open while the same directory is opened a second time below, so two handles
  // on one directory are covered too.
  ASSERT_NE(Made, nullptr);
  for (const char16_t *Path : {u"Docs", u"Docs\\Made Here"}) {
    EFI_FILE_PROTOCOL *D = Open(Path);
    ASSERT_NE(D, nullptr);
    std::vector<std::string> Listed = Names(D);
    // Stops before the two index accesses, which would be out of range on a short list.
    ASSERT_GE(Listed.size(), 2u) << Utf8FromUcs2(Path);
    EXPECT_EQ(Listed[0], ".");
    EXPECT_EQ(Listed[1], "..");
    D->Close(D);
  }
  Made->Close(Made);
  ExpectClean();
}

// A block device that counts the writes landing in the FAT area of the volume on it.
struct CountingIo {
  EFI_BLOCK_IO_PROTOCOL Io; // first: the protocol pointer is the record
  EFI_BLOCK_IO_PROTOCOL *Inner = nullptr;
  EFI_LBA FatStart = 0;
  EFI_LBA FatEnd = 0;
  size_t FatWrites = 0;

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN Extended) {
    auto *C = reinterpret_cast<CountingIo *>(This);
    return C->Inner->Reset(C->Inner, Extended);
  }
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 Media, EFI_LBA Lba, UINTN Size,
                                VOID *Buffer) {
    auto *C = reinterpret_cast<CountingIo *>(This);
    return C->Inner->ReadBlocks(C->Inner, Media, Lba, Size, Buffer);
  }
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32 Media, EFI_LBA Lba, UINTN Size,
                                 const VOID *Buffer) {
    auto *C = reinterpret_cast<CountingIo *>(This);
    // The comparison adds 0 or 1, so a call counts once however many blocks it covers, judged by
    // the block it starts at.
    C->FatWrites += Lba >= C->FatStart && Lba < C->FatEnd;
    return C->Inner->WriteBlocks(C->Inner, Media, Lba, Size, Buffer);
  }
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *This) {
    auto *C = reinterpret_cast<CountingIo *>(This);
    return C->Inner->FlushBlocks(C->Inner);
  }
};

TEST_P(FatTest, FileWritesReachTheFatOnFlushAndCloseWithTheDiskConsistentBetween) {
  // The fixture mounted the image directly; it has to be mounted again with the counter in
  // between.
  Unmount();
  std::string Error;
  Disk = OpenDiskImage(Image, false, 0, Error);
  ASSERT_TRUE(Disk) << Error;
  EFI_BLOCK_IO_PROTOCOL *Inner = DiskImageBlockIo(*Disk);
  std::vector<uint8_t> Boot(Inner->Media->BlockSize);
  ASSERT_EQ(Inner->ReadBlocks(Inner, Inner->Media->MediaId, 0, Boot.size(), Boot.data()),
            EFI_SUCCESS);
  auto U16 = [&](size_t At) { return UINT32(Boot[At] | (Boot[At + 1] << 8)); };
  // The 16-bit FAT size at offset 22 is zero on FAT32, where the 32-bit size at offset 36 applies.
  // U16 returns an unsigned 32-bit value, so the upper half can be shifted into place.
  UINT32 FatSize = U16(22) != 0 ? U16(22) : U16(36) | (U16(38) << 16);
  CountingIo Counter;
  // Takes over the revision and the media pointer, so the volume sees the real disk's geometry;
  // the four function pointers are then replaced.
  Counter.Io = *Inner;
  Counter.Io.Reset = CountingIo::Reset;
  Counter.Io.ReadBlocks = CountingIo::Read;
  Counter.Io.WriteBlocks = CountingIo::Write;
  Counter.Io.FlushBlocks = CountingIo::Flush;
  Counter.Inner = Inner;
  Counter.FatStart = U16(14);
  // All copies of the FAT are counted. With 1 reserved sector and two FATs of 9 sectors, the range
  // is 1 up to 19.
  Counter.FatEnd = Counter.FatStart + EFI_LBA(Boot[16]) * FatSize;
  Volume = MountFat(&Counter.Io, Error);
  ASSERT_TRUE(Volume) << Error;
  ASSERT_EQ(FatProtocol(*Volume)->OpenVolume(FatProtocol(*Volume), &Root), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *F = Open(u"Docs\\written in blocks.bin", kCreate);
  ASSERT_NE(F, nullptr);
  // Taken after the create, which may itself write to the FAT, for example when a directory has to
  // grow.
  size_t AfterCreate = Counter.FatWrites;
  std::string Data;
  // 40 blocks make 20480 bytes, enough to need many clusters and so many changes to the chain.
  for (int Block = 0; Block < 40; ++Block) {
    std::string Piece(512, char('A' + Block % 26));
    UINTN N = Piece.size();
    ASSERT_EQ(F->Write(F, &N, Piece.data()), EFI_SUCCESS);
    Data += Piece;
  }
  EXPECT_EQ(Counter.FatWrites, AfterCreate) << "the FAT is written once, not per block";
  // The handle sees its writes, and so does a listing of the folder.
  alignas(8) uint8_t Buf[512];
  UINTN N = sizeof Buf;
  ASSERT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &N, Buf), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Buf)->FileSize, Data.size());
  // Killed now, the disk holds a consistent volume without the new data.
  std::string Copy = (Scratch / "killed.img").string();
  // Copying the image while the volume is still mounted stands in for a sudden stop: the copy
  // holds just what has reached the image.
  fs::copy_file(Image, Copy);
  Output Checked = Sh("fsck.fat -n " + Copy);
  EXPECT_EQ(Checked.Exit, 0) << Checked.Text;
  EXPECT_EQ(Checked.Text.find('!'), std::string::npos) << Checked.Text;
  ASSERT_EQ(F->Flush(F), EFI_SUCCESS);
  // The flush has to bring the chain to the disk; without this check, a driver that never wrote
  // the FAT would pass the equality above.
  EXPECT_GT(Counter.FatWrites, AfterCreate);
  // The copy from before the flush still exists, and copying over it fails unless overwriting is
  // allowed.
  fs::copy_file(Image, Copy, fs::copy_options::overwrite_existing);
  EXPECT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + Copy + " '::/Docs/written in blocks.bin'").Text,
            Data);
  std::string More(3000, 'z');
  N = More.size();
  ASSERT_EQ(F->Write(F, &N, More.data()), EFI_SUCCESS);
  // No Flush after this second write: closing alone must make the data visible to the tools in the
  // next step.
  F->Close(F);
  EXPECT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + Image + " '::/Docs/written in blocks.bin'").Text,
            Data + More);
  // Besides the check, this drops the volume that runs on Counter before Counter goes out of
  // scope, and mounts again on the image itself.
  ExpectClean();
}

TEST_P(FatTest, RefusesWhatTheSpecificationForbids) {
  // In order: writing without reading is not a valid mode, creation does not make missing parent
  // directories, a colon cannot be part of a name, and the path must not climb above the root.
  Open(u"README.TXT", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER);
  Open(u"no\\such\\dir.txt", kCreate, 0, EFI_NOT_FOUND);
  Open(u"bad:name", kCreate, 0, EFI_INVALID_PARAMETER);
  Open(u"..\\escape", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
  // Creating an existing name opens it; a non-empty directory survives Delete with the warning.
  EFI_FILE_PROTOCOL *D = Open(u"Docs", kCreate, EFI_FILE_DIRECTORY);
  ASSERT_NE(D, nullptr);
  // A warning and not an error, and the handle is closed all the same.
  EXPECT_EQ(D->Delete(D), EFI_WARN_DELETE_FAILURE);
  EFI_FILE_PROTOCOL *F = Open(u"Docs\\Nested\\lower.txt");
  ASSERT_NE(F, nullptr);
  UINTN N = 1;
  EXPECT_EQ(F->Write(F, &N, "x"), EFI_ACCESS_DENIED);
  // The handle was opened for reading, so Delete closes it without removing the file.
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);
  // Nothing was created or removed by the refused calls, so the two listings must still agree.
  EXPECT_EQ(OurListing(), ToolListing());
}

// The layout's name becomes part of the test's name, so it has to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, FatTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Damaged images: each is refused at mount or gives errors, never a crash or a hang.
class FatCorruptionTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools()) {
      GTEST_SKIP() << "dosfstools/mtools not installed";
    }
    char Template[] = "/tmp/fwfatc-XXXXXX";
    Scratch = mkdtemp(Template);
    Image = (Scratch / "disk.img").string();
    // One sector per cluster on 8192 sectors keeps the volume above the 4085 clusters FAT16 needs,
    // and small clusters give the 5000-byte file a chain of 10.
    ASSERT_EQ(Sh("mkfs.fat -F 16 -s 1 -C " + Image + " 4096").Exit, 0);
    std::ofstream((Scratch / "f.bin").string()) << std::string(5000, 'q');
    ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mmd -i " + Image + " ::/D").Exit, 0);
    ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + Image + " " + (Scratch / "f.bin").string() +
                 " ::/D/F.BIN")
                  .Exit,
              0);
    std::ifstream In(Image, std::ios::binary);
    // The undamaged image is kept in memory; each case changes a copy of it, so one case's damage
    // does not carry over to the next.
    Bytes.assign(std::istreambuf_iterator<char>(In), {});
  }
  void TearDown() override {
    if (!Scratch.empty()) {
      fs::remove_all(Scratch);
    }
  }

  // Mounts Data and touches everything reachable; returns false when the mount was refused.
  bool Exercise(const std::vector<char> &Data) {
    // The temporary stream is closed at the end of this statement, so the whole image is in the
    // file before the driver opens it.
    std::ofstream(Image, std::ios::binary | std::ios::trunc).write(Data.data(), Data.size());
    std::string Error;
    auto Disk = OpenDiskImage(Image, false, 0, Error);
    auto Volume = MountFat(DiskImageBlockIo(*Disk), Error);
    if (!Volume) {
      return false;
    }
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (FatProtocol(*Volume)->OpenVolume(FatProtocol(*Volume), &Root) != EFI_SUCCESS) {
      // The mount was accepted, which is what the return value reports; a refusal at this later
      // step is still an acceptable outcome.
      return true;
    }
    Touch(Root, 0);
    EFI_FILE_PROTOCOL *F = nullptr;
    // Creating and writing on a damaged volume exercises allocation, which reading alone would not
    // reach. Any status is accepted.
    if (Root->Open(Root, &F, u"new.txt", kCreate, 0) == EFI_SUCCESS) {
      UINTN N = 4;
      F->Write(F, &N, "data");
      F->Delete(F);
    }
    Root->Close(Root);
    return true;
  }

  void Touch(EFI_FILE_PROTOCOL *Dir, int Depth) {
    // Both limits are needed for damaged trees: 1000 entries for a directory without an end, depth
    // 8 for one that contains itself.
    for (int Guard = 0; Guard < 1000 && Depth < 8; ++Guard) {
      alignas(8) uint8_t Buf[1024];
      UINTN N = sizeof Buf;
      if (Dir->Read(Dir, &N, Buf) != EFI_SUCCESS || N == 0) {
        return;
      }
      auto *I = reinterpret_cast<EFI_FILE_INFO *>(Buf);
      std::string Name = Utf8FromUcs2(I->FileName);
      EFI_FILE_PROTOCOL *Sub = nullptr;
      if (Name == "." || Name == ".." ||
          Dir->Open(Dir, &Sub, I->FileName, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) {
        continue;
      }
      if (I->Attribute & EFI_FILE_DIRECTORY) {
        Touch(Sub, Depth + 1);
      } else {
        char Data[4096];
        // At most 64 reads of 4096 bytes, or 256 KiB, since a damaged size field can claim
        // gigabytes.
        for (int K = 0; K < 64; ++K) {
          UINTN M = sizeof Data;
          if (Sub->Read(Sub, &M, Data) != EFI_SUCCESS || M == 0) {
            break;
          }
        }
      }
      Sub->Close(Sub);
    }
  }

  // Writes Data as the image and mounts it (kept until the test ends); its root, or NULL when
  // the mount or the open was refused.
  EFI_FILE_PROTOCOL *MountCrafted(const std::vector<char> &Data) {
    std::ofstream(Image, std::ios::binary | std::ios::trunc).write(Data.data(), Data.size());
    std::string Error;
    CraftedDisk = OpenDiskImage(Image, false, 0, Error);
    CraftedVolume = CraftedDisk ? MountFat(DiskImageBlockIo(*CraftedDisk), Error) : nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (!CraftedVolume ||
        FatProtocol(*CraftedVolume)->OpenVolume(FatProtocol(*CraftedVolume), &Root) !=
            EFI_SUCCESS) {
      ADD_FAILURE() << "the crafted image did not mount: " << Error;
      return nullptr;
    }
    return Root;
  }

  fs::path Scratch;
  std::string Image;
  std::vector<char> Bytes;
  // Declared before the volume so that it is destroyed after it; the volume uses the disk's block
  // interface.
  DiskImagePtr CraftedDisk;
  FatVolumePtr CraftedVolume;
};

TEST_F(FatCorruptionTest, DamagedStructuresAreRefusedOrReadSafely) {
  // Locate the FAT, the root directory and the first data cluster from the boot sector.
  auto U16 = [&](size_t At) {
    // Bytes holds plain char, which may be signed; without the cast a byte of 0x80 or more would
    // spoil the upper half.
    return uint16_t(uint8_t(Bytes[At]) | (uint8_t(Bytes[At + 1]) << 8));
  };
  size_t Sector = U16(11);
  size_t Fat = U16(14) * Sector;
  size_t FatSize = U16(22) * Sector;
  // The root directory follows the last FAT copy: reserved sectors, then the number of FATs at
  // offset 16 times the size of one.
  size_t RootDir = Fat + Bytes[16] * FatSize;
  struct Damage {
    const char *What;
    std::function<void(std::vector<char> &)> Apply;
  } Cases[] = {
      {"a chain that loops back on itself",
       [&](std::vector<char> &D) {
         // FAT16 entries are 2 bytes, low byte first. Entry C gets the value C, so each cluster
         // names itself as the next one.
         for (size_t C = 2; C < 40; ++C) {
           D[Fat + C * 2] = char(C);
           D[Fat + C * 2 + 1] = 0;
         }
       }},
      {"a cluster number past the end",
       [&](std::vector<char> &D) {
         for (size_t C = 2; C < 40; ++C) {
           // Gives 0xFFF0, which lies below the end-of-chain marks starting at 0xFFF8, so it reads
           // as a link to a cluster this small volume does not have.
           D[Fat + C * 2] = char(0xF0);
           D[Fat + C * 2 + 1] = char(0xFF);
         }
       }},
      {"a directory entry with an impossible size",
       [&](std::vector<char> &D) {
         // Covers the first 16 root entries of 32 bytes; each gets a size of 0x7F7F7F7F, about 2
         // GB on a 4 MB volume.
         for (size_t E = RootDir; E < RootDir + 32 * 16; E += 32) {
           D[E + 28] = D[E + 29] = D[E + 30] = D[E + 31] = char(0x7F);
         }
       }},
      {"a directory pointing at cluster 0",
       [&](std::vector<char> &D) {
         for (size_t E = RootDir; E < RootDir + 32 * 16; E += 32) {
           D[E + 26] = D[E + 27] = 0;
         }
       }},
      {"sectors per cluster of zero", [&](std::vector<char> &D) { D[13] = 0; }},
      {"a FAT far larger than the disk",
       [&](std::vector<char> &D) {
         // A size of 0x7FFF is 32767 sectors, while the whole image has 8192.
         D[22] = char(0xFF);
         D[23] = char(0x7F);
       }},
  };
  for (const auto &C : Cases) {
    std::vector<char> Data = Bytes;
    C.Apply(Data);
    // The result is not checked, because refusing and reading with errors are both acceptable; the
    // test is that the call returns.
    Exercise(Data);
    SUCCEED() << C.What;
  }
  // For this damage the outcome is fixed: zero sectors per cluster must be refused at mount, since
  // cluster arithmetic is impossible with it.
  EXPECT_FALSE(Exercise([&] {
    std::vector<char> D = Bytes;
    D[13] = 0;
    return D;
  }()));
}

// Where the crafted tests find things in the FAT16 image: the root directory, the data area and
// the directory entries by their stored 8.3 names.
struct Fat16Map {
  size_t RootDir = 0;
  size_t Data = 0;
  size_t ClusterBytes = 0;
  explicit Fat16Map(const std::vector<char> &B) {
    auto U16 = [&](size_t At) { return size_t(uint8_t(B[At]) | (uint8_t(B[At + 1]) << 8)); };
    size_t Sector = U16(11);
    RootDir = (U16(14) + size_t(uint8_t(B[16])) * U16(22)) * Sector;
    // The root directory's size is rounded up to whole sectors: 512 entries of 32 bytes are 16384
    // bytes, exactly 32 sectors of 512. The data area starts right after it.
    Data = RootDir + (U16(17) * 32 + Sector - 1) / Sector * Sector;
    ClusterBytes = Sector * uint8_t(B[13]);
  }
  // Cluster numbers start at 2, so cluster 2 is at Data itself and cluster 3 one cluster further.
  // Numbers below 2 have no place here.
  size_t ClusterAt(size_t Cluster) const { return Data + (Cluster - 2) * ClusterBytes; }
  // The offset of the entry stored as Name11 in the directory at Dir (of Entries entries).
  static size_t Find(const std::vector<char> &B, size_t Dir, size_t Entries, const char *Name11) {
    for (size_t E = Dir; E < Dir + Entries * 32; E += 32) {
      if (std::memcmp(&B[E], Name11, 11) == 0) {
        return E;
      }
    }
    // Zero can stand for "not found" because offset 0 is the boot sector and no directory starts
    // there.
    return 0;
  }
  // Takes the 16-bit start cluster at offset 26, which is the whole number on FAT16.
  static size_t ClusterOf(const std::vector<char> &B, size_t Entry) {
    return uint8_t(B[Entry + 26]) | (uint8_t(B[Entry + 27]) << 8);
  }
};

TEST_F(FatCorruptionTest, NamesFatCannotHoldAreNeverHandedOut) {
  // Three more files, whose names are then made hostile in place (the long-name checksum covers
  // only the 8.3 name, so it stays right).
  std::string M = "MTOOLS_SKIP_CHECK=1 mcopy -i " + Image + " " + (Scratch / "f.bin").string();
  ASSERT_EQ(Sh(M + " '::/zzzzzzkeepme.txt'").Exit, 0);
  ASSERT_EQ(Sh(M + " ::/A_B.TXT").Exit, 0);
  ASSERT_EQ(Sh(M + " ::/XXEVIL.TXT").Exit, 0);
  // Read again because the three files were added after SetUp filled Bytes.
  std::ifstream In(Image, std::ios::binary);
  std::vector<char> Data(std::istreambuf_iterator<char>(In), {});
  Fat16Map Map(Data);
  bool Patched = false;
  for (size_t E = Map.RootDir; E < Map.RootDir + 512 * 32; E += 32) {
    // The long-name entry holding the first 13 characters: "..\..\keepme.txt".
    if ((Data[E + 11] & 0x3F) == 0x0F && (Data[E] & 0x1F) == 1 && Data[E + 1] == 'z') {
      for (int K = 0; K < 5; ++K) {
        // Characters are 2 bytes wide, so just the low bytes are replaced; the high ones are
        // already zero for these letters.
        Data[E + 1 + 2 * K] = "..\\.."[K];
      }
      // A piece keeps its first five characters at offset 1 and the sixth at 14, after the
      // attribute, type and checksum bytes. This turns the sixth z into a separator.
      Data[E + 14] = '\\';
      Patched = true;
    }
  }
  ASSERT_TRUE(Patched);
  size_t Colon = Fat16Map::Find(Data, Map.RootDir, 512, "A_B     TXT");
  size_t Evil = Fat16Map::Find(Data, Map.RootDir, 512, "XXEVIL  TXT");
  ASSERT_NE(Colon, 0u);
  ASSERT_NE(Evil, 0u);
  Data[Colon + 1] = ':';
  // The stored form has 8 name and 3 extension characters without a dot, so this reads as
  // "..\EVIL.TXT".
  std::memcpy(&Data[Evil], "..\\EVIL TXT", 11);

  EFI_FILE_PROTOCOL *Root = MountCrafted(Data);
  ASSERT_NE(Root, nullptr);
  // The three bad entries are left out while the intact directory beside them is still listed.
  EXPECT_EQ(Names(Root), std::vector<std::string>{"D"});
  // Not by their 8.3 aliases either.
  EFI_FILE_PROTOCOL *F = nullptr;
  EXPECT_EQ(Root->Open(Root, &F, u"ZZZZZZ~1.TXT", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  Root->Close(Root);
}

TEST_F(FatCorruptionTest, ADirectoryLeadingBackToAnAncestorIsRefused) {
  Fat16Map Map(Bytes);
  size_t D = Fat16Map::Find(Bytes, Map.RootDir, 512, "D          ");
  ASSERT_NE(D, 0u);
  size_t DCluster = Fat16Map::ClusterOf(Bytes, D);
  size_t File =
      Fat16Map::Find(Bytes, Map.ClusterAt(DCluster), Map.ClusterBytes / 32, "F       BIN");
  ASSERT_NE(File, 0u);
  // F.BIN becomes a directory whose chain is D's own.
  std::vector<char> Data = Bytes;
  // 0x10 is the directory attribute. With D's own start cluster copied in below, entering F.BIN
  // would lead back into D without end.
  Data[File + 11] = 0x10;
  Data[File + 26] = Data[D + 26];
  Data[File + 27] = Data[D + 27];
  EFI_FILE_PROTOCOL *Root = MountCrafted(Data);
  ASSERT_NE(Root, nullptr);
  EFI_FILE_PROTOCOL *F = nullptr;
  EXPECT_EQ(Root->Open(Root, &F, u"D\\F.BIN", EFI_FILE_MODE_READ, 0), EFI_VOLUME_CORRUPTED);
  // The longer path must fail at the same place and not loop once more through the directory.
  EXPECT_EQ(Root->Open(Root, &F, u"D\\F.BIN\\F.BIN", EFI_FILE_MODE_READ, 0), EFI_VOLUME_CORRUPTED);
  Root->Close(Root);
}

TEST_F(FatCorruptionTest, ADirectoryWhoseChainTheFatChangedIsWalkedAgain) {
  // D grows to a second cluster; X.BIN in the root is then cross-linked onto that cluster, so
  // deleting X through the driver frees a cluster of D behind D's cached copy.
  std::string Files;
  // With the dot entries and F.BIN this makes 23 entries, or 736 bytes: more than one 512-byte
  // cluster and less than two.
  for (int I = 0; I < 20; ++I) {
    std::string Name = (Scratch / ("g" + std::to_string(I) + ".txt")).string();
    std::ofstream(Name) << "g";
    Files += " " + Name;
  }
  std::string M = "MTOOLS_SKIP_CHECK=1 mcopy -i " + Image;
  ASSERT_EQ(Sh(M + Files + " ::/D/").Exit, 0);
  ASSERT_EQ(Sh(M + " " + (Scratch / "g0.txt").string() + " ::/X.BIN").Exit, 0);
  std::ifstream In(Image, std::ios::binary);
  std::vector<char> Data(std::istreambuf_iterator<char>(In), {});
  Fat16Map Map(Data);
  auto U16 = [&](size_t At) { return size_t(uint8_t(Data[At]) | (uint8_t(Data[At + 1]) << 8)); };
  size_t Fat = U16(14) * U16(11);
  size_t D = Fat16Map::Find(Data, Map.RootDir, 512, "D          ");
  size_t X = Fat16Map::Find(Data, Map.RootDir, 512, "X       BIN");
  ASSERT_NE(D, 0u);
  ASSERT_NE(X, 0u);
  // The FAT entry of D's first cluster holds the number of its second.
  size_t Second = U16(Fat + Fat16Map::ClusterOf(Data, D) * 2);
  ASSERT_GE(Second, 2u);
  // Values from 0xFFF8 up end a FAT16 chain. The cross-link below relies on this being D's last
  // cluster, so that deleting X frees one cluster and leaves D's first in place.
  ASSERT_GE(U16(Fat + Second * 2), 0xFFF8u) << "D is meant to end in its second cluster";
  // X now starts at D's second cluster. Its own former cluster stays marked as used but belongs to
  // no file, which does not matter here.
  Data[X + 26] = char(Second);
  Data[X + 27] = char(Second >> 8);

  EFI_FILE_PROTOCOL *Root = MountCrafted(Data);
  ASSERT_NE(Root, nullptr);
  EFI_FILE_PROTOCOL *Dir = nullptr;
  ASSERT_EQ(Root->Open(Root, &Dir, u"D", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ(Names(Dir).size(), 23u); // ".", "..", F.BIN and the twenty
  EFI_FILE_PROTOCOL *F = nullptr;
  // Looks a name up in D before the chain changes, so that the same lookup after the deletion
  // would succeed if an earlier result were reused.
  ASSERT_EQ(Root->Open(Root, &F, u"D\\g19.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  F->Close(F);
  ASSERT_EQ(Root->Open(Root, &F, u"X.BIN", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_SUCCESS);
  // Frees the shared cluster in the FAT without going through D, so the driver has to notice the
  // change by itself.
  ASSERT_EQ(F->Delete(F), EFI_SUCCESS);
  // D's chain now leads to a free cluster: neither its open handle, a new open nor a lookup in
  // it may go on from the copy read before.
  ASSERT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  alignas(8) uint8_t Buf[512];
  UINTN N = sizeof Buf;
  EXPECT_EQ(Dir->Read(Dir, &N, Buf), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Root->Open(Root, &F, u"D", EFI_FILE_MODE_READ, 0), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Root->Open(Root, &F, u"D\\g19.txt", EFI_FILE_MODE_READ, 0), EFI_VOLUME_CORRUPTED);
  Dir->Close(Dir);
  Root->Close(Root);
}

TEST_F(FatCorruptionTest, RandomDamageToTheMetadataNeverCrashes) {
  // A fixed seed makes the damage the same on every run, so a failing round can be repeated.
  std::mt19937 Rng(20261226);
  // Damage is confined to the front of the image, because changes to file contents would not test
  // the driver's checks.
  size_t Metadata = 64 * 1024; // boot sector, FATs, root directory, first clusters
  for (int Round = 0; Round < 150; ++Round) {
    std::vector<char> Data = Bytes;
    // Between 1 and 40 bytes are overwritten. A position can come up twice or receive its old
    // value, so the real number of changes may be lower.
    int Flips = 1 + int(Rng() % 40);
    for (int K = 0; K < Flips; ++K) {
      Data[Rng() % Metadata] = char(Rng());
    }
    // Whether the mount is refused is ignored; a round passes by returning.
    Exercise(Data);
  }
  SUCCEED();
}

} // namespace
