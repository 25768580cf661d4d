// The full path of a handle over a small in-memory directory tree whose root may answer ".."
// with itself, counting the handles left open; and the growing string it is built in.
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/filehandle/GrowingString.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A directory tree behind the file protocol. Every entry has the same times and sizes, so that
// entries of the same name look alike.
struct Tree {
  // Entries refer to their parent by index in the vector, so a parent has to be added before its
  // children.
  struct Entry {
    std::u16string Name;
    int Parent; // -1 for the root
    bool Directory;
  };
  // Index 0 is the root from the start; the first Add returns 1.
  std::vector<Entry> Entries = {{u"", -1, true}};
  bool RootAnswersParent = false; // ".." of the root opens the root again
  // What opening "." returns; EFI_SUCCESS lets it open normally.
  EFI_STATUS DotFailure = EFI_SUCCESS;
  // Handles open now: raised by Open, lowered by TreeClose.
  int Live = 0;

  int Add(const std::u16string &Name, int Parent, bool Directory) {
    Entries.push_back({Name, Parent, Directory});
    return int(Entries.size()) - 1;
  }
  EFI_FILE_PROTOCOL *Open(int Index);
};

// The protocol handed out is a member of this record, which is how a callback gets from its This
// pointer back to the tree and the entry.
struct TreeHandle {
  EFI_FILE_PROTOCOL Protocol;
  Tree *Owner;
  int Index;
};

TreeHandle *HandleOf(EFI_FILE_PROTOCOL *This) {
  return RecordOfMember<TreeHandle, &TreeHandle::Protocol>(This);
}

// Answers only "." and "..", the two names the path walk opens; any other name is not found.
EFI_STATUS EFIAPI TreeOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 *Name,
                           UINT64, UINT64) {
  TreeHandle *H = HandleOf(This);
  Tree &T = *H->Owner;
  std::u16string Wanted(Name);
  if (Wanted == u".") {
    if (T.DotFailure != EFI_SUCCESS) {
      return T.DotFailure;
    }
    *New = T.Open(H->Index);
    return EFI_SUCCESS;
  }
  if (Wanted == u"..") {
    // The root's parent is -1, which leads either to EFI_NOT_FOUND or, with RootAnswersParent, to
    // a new handle on the root itself.
    int Parent = T.Entries[H->Index].Parent;
    if (Parent < 0 && !T.RootAnswersParent) {
      return EFI_NOT_FOUND;
    }
    *New = T.Open(Parent < 0 ? H->Index : Parent);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI TreeClose(EFI_FILE_PROTOCOL *This) {
  TreeHandle *H = HandleOf(This);
  --H->Owner->Live;
  delete H;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TreeGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size,
                              VOID *Buffer) {
  TreeHandle *H = HandleOf(This);
  const Tree::Entry &E = H->Owner->Entries[H->Index];
  // The root that answers ".." calls itself "\" and the other has an empty name, so both ways of
  // recognising a root by its name are covered.
  std::u16string Name = E.Parent < 0 && H->Owner->RootAnswersParent ? u"\\" : E.Name;
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2;
  // A short buffer gets the needed size back, so the caller can allocate and ask again. For
  // "c.txt" the name adds (5 + 1) * 2 = 12 bytes.
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->Attribute = E.Directory ? EFI_FILE_DIRECTORY : 0;
  Info->ModificationTime.Year = 2026;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * 2);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *Tree::Open(int Index) {
  // Value-initialised, so the members not set below stay NULL; code under test may call only Open,
  // Close and GetInfo.
  auto *H = new TreeHandle{};
  H->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  H->Protocol.Open = TreeOpen;
  H->Protocol.Close = TreeClose;
  H->Protocol.GetInfo = TreeGetInfo;
  H->Owner = this;
  H->Index = Index;
  ++Live;
  return &H->Protocol;
}

struct FullPathTest : ::testing::Test {
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    // The path text comes from the pool, which needs the service tables; no image handle is needed
    // here.
    CaptureServiceTables(nullptr, &P.SystemTable);
  }
  // The path of Index in T, checking that only the caller's handle stays open.
  std::u16string PathOf(Tree &T, int Index, EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_FILE_PROTOCOL *File = T.Open(Index);
    // Not NULL, so a failing call has to clear it to yield "(null)" below.
    CHAR16 *Path = reinterpret_cast<CHAR16 *>(1);
    EXPECT_EQ(GetFullPathOfHandle(File, &Path), Expected);
    // Checked before File is closed, so the count of 1 is File itself.
    EXPECT_EQ(T.Live, 1) << "handles left open";
    File->Close(File);
    if (Path == nullptr) {
      return u"(null)";
    }
    std::u16string Text(Path);
    ReleasePool(Path);
    return Text;
  }
};

std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

TEST_F(FullPathTest, FilesDirectoriesAndTheRootHaveTheirAbsolutePaths) {
  for (bool SelfParent : {false, true}) {
    SCOPED_TRACE(SelfParent ? "root answers .. with itself" : "root has no ..");
    Tree T;
    T.RootAnswersParent = SelfParent;
    int A = T.Add(u"a", 0, true);
    int B = T.Add(u"b", A, true);
    int C = T.Add(u"c.txt", B, false);
    EXPECT_EQ(Narrow(PathOf(T, C)), "\\a\\b\\c.txt");
    EXPECT_EQ(Narrow(PathOf(T, B)), "\\a\\b\\");
    EXPECT_EQ(Narrow(PathOf(T, 0)), "\\");
  }
}

TEST_F(FullPathTest, DirectoriesThatLookLikeTheirAncestorsAreNotMistakenForTheRoot) {
  // \x\x\x made within one second: every level has the same name, size and times.
  for (bool SelfParent : {false, true}) {
    // Two levels are the least at which a directory and its parent look the same; the expected
    // path is then "\x\x\".
    for (int Levels : {2, 3, 5}) {
      Tree T;
      T.RootAnswersParent = SelfParent;
      int At = 0;
      std::string Expected = "\\";
      for (int Level = 0; Level < Levels; ++Level) {
        At = T.Add(u"x", At, true);
        Expected += "x\\";
      }
      EXPECT_EQ(Narrow(PathOf(T, At)), Expected) << Levels << " levels";
    }
  }
}

TEST_F(FullPathTest, AHandleThatCannotOpenDotIsTheRootOrAFailure) {
  Tree T;
  int A = T.Add(u"a", 0, true);
  // EFI_NOT_FOUND for "." is taken to mean the root, so even the handle of "a" gives "\". Any
  // other failure is returned with no path.
  T.DotFailure = EFI_NOT_FOUND;
  EXPECT_EQ(Narrow(PathOf(T, A)), "\\");
  T.DotFailure = EFI_DEVICE_ERROR;
  EXPECT_EQ(Narrow(PathOf(T, A, EFI_DEVICE_ERROR)), "(null)");
  CHAR16 *Path = nullptr;
  EXPECT_EQ(GetFullPathOfHandle(nullptr, &Path), EFI_INVALID_PARAMETER);
}

TEST_F(FullPathTest, TheGrowingStringKeepsItsTextAndGrowsInStepsOfTwiceTheSource) {
  CHAR16 *String = nullptr;
  UINTN Capacity = 0;
  ASSERT_NE(PrependToGrowingString(&String, &Capacity, u"tail", 0), nullptr);
  EXPECT_EQ(std::u16string(String), u"tail");
  EXPECT_EQ(Capacity, 20u); // (4 + 1) * 2 bytes, doubled
  ASSERT_NE(PrependToGrowingString(&String, &Capacity, u"ab", 0), nullptr);
  EXPECT_EQ(std::u16string(String), u"abtail");
  EXPECT_EQ(Capacity, 20u); // 14 bytes fit
  ASSERT_NE(PrependToGrowingString(&String, &Capacity, u"0123456789", 0), nullptr);
  EXPECT_EQ(std::u16string(String), u"0123456789abtail");
  EXPECT_EQ(Capacity, 64u); // 34 bytes needed: 20 + 44
  // A NULL source returns the current buffer untouched.
  EXPECT_EQ(PrependToGrowingString(&String, &Capacity, nullptr, 0), String);
  EXPECT_EQ(std::u16string(String), u"0123456789abtail");
  // An explicit size takes only that much of the source.
  ASSERT_NE(PrependToGrowingString(&String, &Capacity, u"XYZ", 4), nullptr);
  // Of the 4 bytes given, the last 2 count as the NUL, which leaves 2 bytes of text: the "X".
  EXPECT_EQ(std::u16string(String), u"X0123456789abtail");
  ReleasePool(String);
}

} // namespace
