// The shell's file objects: the bytes each stores for a sequence of writes and returns for a
// sequence of reads, and their refusals.
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/ShellState.h"
#include "shell/core/files/AsciiConverterFile.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/files/MemoryFile.h"
#include "shell/core/test/ByteFile.h"
#include "uefi/protocol/SimpleText.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using shelltest::ByteFile;
using shelltest::Ucs2Bytes;
using Bytes = std::vector<unsigned char>;

// A console output that records every string it is given.
struct RecordingConsole {
  // Must stay the first member: OutputString gets a pointer to it and casts that back to the whole
  // RecordingConsole.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  std::u16string Text;
  int Calls = 0;
  RecordingConsole() {
    Protocol.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *S)
                                EFIAPI -> EFI_STATUS {
      auto *Self = reinterpret_cast<RecordingConsole *>(This);
      // Appending reads S up to its NUL, so each string a writer passes on must be terminated even
      // though the text written to the file is not.
      Self->Text += S;
      ++Self->Calls;
      return EFI_SUCCESS;
    };
  }
};

// Text whose last character sits right before an inaccessible page, with no NUL after it.
class GuardedText {
public:
  // Maps two pages, closes the second and places the text flush against it, so reading even one
  // byte past the count faults instead of passing unnoticed. With 4096-byte pages, the 22 bytes of
  // "hello world" start at offset 4074. The text must fit in one page.
  explicit GuardedText(const std::u16string &Text) : Page(size_t(sysconf(_SC_PAGESIZE))) {
    Base = static_cast<unsigned char *>(
        mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Base, MAP_FAILED);
    mprotect(Base + Page, Page, PROT_NONE);
    Bytes B = Ucs2Bytes(Text);
    Start = Base + Page - B.size();
    std::copy(B.begin(), B.end(), Start);
    Size = B.size();
  }
  ~GuardedText() { munmap(Base, 2 * Page); }
  VOID *Data() const { return Start; }
  UINTN Size;

private:
  size_t Page;
  unsigned char *Base;
  unsigned char *Start;
};

struct FileObjectTest : ::testing::Test {
  platform::Platform *P = nullptr;
  RecordingConsole Out, Err;
  void SetUp() override {
    P = &platform::CreatePlatform();
    P->SystemTable.ConOut = &Out.Protocol;
    P->SystemTable.StdErr = &Err.Protocol;
    CaptureServiceTables(nullptr, &P->SystemTable);
    // Resets the global state so that flags set by one test, such as the one refusing console
    // output, do not reach the next.
    CurrentShellState = {};
  }
};

// Writes the text without a terminator and returns the size as the file left it, so a caller can
// also check what was reported as taken.
UINTN Write(EFI_FILE_PROTOCOL *F, const std::u16string &Text) {
  Bytes B = Ucs2Bytes(Text);
  UINTN Size = B.size();
  EXPECT_EQ(F->Write(F, &Size, B.data()), EFI_SUCCESS);
  return Size;
}

Bytes Read(EFI_FILE_PROTOCOL *F, UINTN Size, EFI_STATUS Expected = EFI_SUCCESS) {
  // The spare byte keeps data() usable for a read of 0 bytes, and the 0xCC filling exposes bytes
  // that a file claims to have returned but never stored.
  Bytes Buffer(Size + 1, 0xCC);
  EXPECT_EQ(F->Read(F, &Size, Buffer.data()), Expected);
  Buffer.resize(Size);
  return Buffer;
}

TEST_F(FileObjectTest, ConsoleWritersSendExactlyTheCountGivenEvenWithoutATerminator) {
  // Shell-aware images write counted, unterminated text; the writers stop at the count.
  GuardedText Text(u"hello world");
  struct Case {
    EFI_FILE_PROTOCOL *File;
    RecordingConsole *Console;
  } Cases[] = {{&ConsoleStdOutFile, &Out}, {&ConsoleStdErrFile, &Err}};
  // Both writers get the same three writes. Sizes are in bytes, so 10 is five characters, and 7 is
  // three characters with the odd byte left out: "hello", "hello world" and "hel" arrive joined.
  for (const Case &C : Cases) {
    C.Console->Text.clear();
    UINTN Size = 10; // "hello"
    EXPECT_EQ(C.File->Write(C.File, &Size, Text.Data()), EFI_SUCCESS);
    Size = Text.Size; // the whole text, ending at the guard page
    EXPECT_EQ(C.File->Write(C.File, &Size, Text.Data()), EFI_SUCCESS);
    Size = 7; // an odd count takes whole characters only
    EXPECT_EQ(C.File->Write(C.File, &Size, Text.Data()), EFI_SUCCESS);
    EXPECT_EQ(C.Console->Text, u"hellohello worldhel");
  }
}

TEST_F(FileObjectTest, ConsoleOutputSkipsALeadingMarkLongTextAndStopsAtANul) {
  Write(&ConsoleStdOutFile, u"\xFEFFmarked");
  std::u16string Long(300, u'x');
  Write(&ConsoleStdOutFile, Long);
  // The explicit length 5 is needed because a string built from the bare literal would end at the
  // NUL, and the test would then never send the part that has to be dropped.
  Write(&ConsoleStdOutFile, std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(Out.Text, u"marked" + Long + u"ab");
}

TEST_F(FileObjectTest, ConsoleOutputIsRefusedUnderNoConsoleOut) {
  // The flag affects standard output only; the second half of the test checks that error output
  // still reaches its console.
  CurrentShellState.Flags = STARTUP_FLAG_NO_CONSOLE_OUT;
  Bytes B = Ucs2Bytes(u"x");
  UINTN Size = B.size();
  EXPECT_EQ(ConsoleStdOutFile.Write(&ConsoleStdOutFile, &Size, B.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(Out.Text, u"");
  // Set again because the size is passed by pointer and the refused write was free to change it.
  Size = B.size();
  EXPECT_EQ(ConsoleStdErrFile.Write(&ConsoleStdErrFile, &Size, B.data()), EFI_SUCCESS);
  EXPECT_EQ(Err.Text, u"x");
}

TEST_F(FileObjectTest, StaticObjectsRefuseWhatTheyDoNotOffer) {
  EFI_FILE_PROTOCOL *All[] = {&ConsoleStdInFile, &ConsoleStdOutFile, &ConsoleStdErrFile, &NulFile};
  // Close and Delete come last in the loop, and the same objects are used again after it: they are
  // static, so closing one must not make it unusable.
  for (EFI_FILE_PROTOCOL *F : All) {
    EFI_FILE_PROTOCOL *New = nullptr;
    UINT64 Position;
    UINTN Size = 100;
    unsigned char Buffer[100];
    EXPECT_EQ(F->Revision, EFI_FILE_PROTOCOL_REVISION);
    EXPECT_EQ(F->Open(F, &New, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    EXPECT_EQ(F->GetPosition(F, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(F->SetPosition(F, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &Size, Buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(F->SetInfo(F, &EFI_FILE_INFO_ID, Size, Buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(F->Flush(F), EFI_SUCCESS);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
    EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  }
  Read(&ConsoleStdOutFile, 4, EFI_UNSUPPORTED);
  Read(&ConsoleStdErrFile, 4, EFI_UNSUPPORTED);
  Bytes B = Ucs2Bytes(u"x");
  UINTN Size = B.size();
  EXPECT_EQ(ConsoleStdInFile.Write(&ConsoleStdInFile, &Size, B.data()), EFI_UNSUPPORTED);
  // The NUL file takes everything and gives nothing.
  EXPECT_EQ(Write(&NulFile, u"gone"), 8u);
  EXPECT_EQ(Read(&NulFile, 16), Bytes{});
}

// Reads and Expected run in parallel: the read of Reads[I] bytes must return exactly Expected[I].
// Rewind seeks to 0 between the writes and the first read.
struct MemoryCase {
  const char *Name;
  bool Ucs2;
  std::vector<std::u16string> Writes;
  bool Rewind;
  std::vector<UINTN> Reads;
  std::vector<Bytes> Expected;
};

TEST_F(FileObjectTest, MemoryFilesStoreAndReturnTheBytesOfEachSequence) {
  const Bytes Mark = {0xFF, 0xFE};
  // Takes its first argument by value, so the shared Mark is not extended.
  auto Cat = [](Bytes A, const Bytes &B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // In the rewound UCS-2 case the file holds 8 bytes, 2 of mark and 6 of "abc". The read of 4
  // gives the mark and 'a', the read of 100 gives the remaining 4 bytes, and the last one finds
  // nothing. In the NUL case the four characters written still take four bytes, so 'z' lands at
  // offset 4.
  const MemoryCase Cases[] = {
      {"ucs2 never written reads empty", true, {}, false, {16}, {{}}},
      {"ucs2 never written, rewound, reads empty", true, {}, true, {16}, {{}}},
      {"ucs2 read at the end gives nothing", true, {u"ab"}, false, {16}, {{}}},
      {"ucs2 rewound gives the mark and the text",
       true,
       {u"ab", u"c"},
       true,
       {4, 100, 8},
       {Cat(Mark, Ucs2Bytes(u"a")), Ucs2Bytes(u"bc"), {}}},
      {"ascii stores one byte per character",
       false,
       {u"line1\r\n", u"x"},
       true,
       {3, 100},
       {Bytes{'l', 'i', 'n'}, Bytes{'e', '1', '\r', '\n', 'x'}}},
      {"ascii write stops at a NUL but keeps its count",
       false,
       {std::u16string(u"ab\0c", 4), u"z"},
       true,
       {100},
       {Bytes{'a', 'b', 0, 0, 'z'}}},
  };
  for (const MemoryCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_FILE_PROTOCOL *F = CreateMemoryFile(C.Ucs2);
    ASSERT_NE(F, nullptr);
    for (const auto &W : C.Writes) {
      Write(F, W);
    }
    // Without the rewind the position stays where the last write ended, which is how the empty
    // reads at the end are produced.
    if (C.Rewind) {
      EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
    }
    for (size_t I = 0; I < C.Reads.size(); ++I) {
      EXPECT_EQ(Read(F, C.Reads[I]), C.Expected[I]) << "read " << I;
    }
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  }
}

TEST_F(FileObjectTest, MemoryFileGrowsTakesUnterminatedTextAndReportsItsInformation) {
  EFI_FILE_PROTOCOL *F = CreateMemoryFile(FALSE);
  ASSERT_NE(F, nullptr);
  GuardedText Text(u"tail");
  UINTN Size = Text.Size;
  ASSERT_EQ(F->Write(F, &Size, Text.Data()), EFI_SUCCESS);
  std::u16string Long(3000, u'q');
  // The first write needs 5 bytes and leaves a buffer of 1029. This one needs 3001 more from
  // position 4, so the buffer has to grow while keeping "tail".
  Write(F, Long);

  // The calls build on each other: 10 is too small and is replaced by the needed 88, which then
  // passes the size check so that the null buffer itself is refused.
  UINTN InfoSize = 10;
  EXPECT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(InfoSize, 88u);
  EXPECT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, nullptr), EFI_INVALID_PARAMETER);
  // Aligned for the 64-bit fields that are read through the EFI_FILE_INFO pointer below.
  alignas(8) unsigned char Info[128];
  EXPECT_EQ(F->GetInfo(F, &EFI_FILE_SYSTEM_INFO_ID, &InfoSize, Info), EFI_UNSUPPORTED);
  ASSERT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, Info), EFI_SUCCESS);
  auto *I = reinterpret_cast<EFI_FILE_INFO *>(Info);
  EXPECT_EQ(I->Size, 88u);
  EXPECT_EQ(I->FileSize, 3004u);
  EXPECT_EQ(I->PhysicalSize, 3004u);
  EXPECT_EQ(I->Attribute, 0u);

  UINT64 Position = 0;
  EXPECT_EQ(F->GetPosition(F, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 3004u);
  // The size is 4 + 3000 = 3004 because the trailing NUL is not counted; one past it is refused
  // and must not move the position.
  EXPECT_EQ(F->SetPosition(F, 3005), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
  Bytes All = Read(F, 4000);
  ASSERT_EQ(All.size(), 3004u);
  EXPECT_EQ(Bytes(All.begin(), All.begin() + 4), (Bytes{'t', 'a', 'i', 'l'}));
  EXPECT_EQ(All.back(), 'q');
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS); // deleting also closes
}

TEST_F(FileObjectTest, ConverterWidensAsciiPuttingTheMarkFirstOnlyOnceAtTheStart) {
  // Stands in for the ASCII file under the converter and shows its position and whether it was
  // closed.
  ByteFile Ascii({'a', 'b', 'c', 'd'});
  EFI_FILE_PROTOCOL *F = CreateAsciiConverterFile(&Ascii.Protocol, FALSE);
  ASSERT_NE(F, nullptr);
  const Bytes Mark = {0xFF, 0xFE};
  // Room for one character at the start: only the mark, the file does not move.
  EXPECT_EQ(Read(F, 3), Mark);
  EXPECT_EQ(Ascii.Position, 0u);
  // The next read at the start does not repeat the mark.
  EXPECT_EQ(Read(F, 2), Ucs2Bytes(u"a"));
  EXPECT_EQ(Read(F, 100), Ucs2Bytes(u"bcd"));
  EXPECT_EQ(Read(F, 100), Bytes{});
  // Rewinding serves the mark again, with the text in the same read.
  EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
  Bytes Whole = Mark;
  Bytes Text = Ucs2Bytes(u"abcd");
  Whole.insert(Whole.end(), Text.begin(), Text.end());
  // The mark and four widened characters take 10 bytes in a single read, unlike the first read
  // above, whose 3 bytes had no room for a character after the mark.
  EXPECT_EQ(Read(F, 100), Whole);
  EXPECT_EQ(Read(F, 0), Bytes{});
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_TRUE(Ascii.Closed);
}

TEST_F(FileObjectTest, ConverterNarrowsCountedTextAndPassesTheOtherMembersOn) {
  ByteFile Ascii;
  EFI_FILE_PROTOCOL *F = CreateAsciiConverterFile(&Ascii.Protocol, FALSE);
  ASSERT_NE(F, nullptr);
  GuardedText Text(u"end");
  UINTN Size = Text.Size;
  ASSERT_EQ(F->Write(F, &Size, Text.Data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Text.Size); // the caller's size is left as given
  Write(F, u"\r\n");
  // Each character took two bytes in the write and one in the file, so the 6 and 4 bytes written
  // end up as 5, which the position and the reported size must agree with.
  EXPECT_EQ(Ascii.Bytes, (Bytes{'e', 'n', 'd', '\r', '\n'}));
  UINT64 Position = 0;
  EXPECT_EQ(F->GetPosition(F, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  UINTN InfoSize = 200;
  alignas(8) unsigned char Info[200];
  ASSERT_EQ(F->GetInfo(F, &EFI_FILE_INFO_ID, &InfoSize, Info), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Info)->FileSize, 5u);
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  EXPECT_TRUE(Ascii.Deleted);

  // With the UCS-2 flag everything passes through unchanged.
  ByteFile Wide;
  F = CreateAsciiConverterFile(&Wide.Protocol, TRUE);
  ASSERT_NE(F, nullptr);
  Write(F, u"ok");
  EXPECT_EQ(Wide.Bytes, Ucs2Bytes(u"ok"));
  EXPECT_EQ(F->SetPosition(F, 0), EFI_SUCCESS);
  // An odd read of 3 splits the second character, which shows that the bytes are handed on without
  // being treated as text.
  EXPECT_EQ(Read(F, 3), (Bytes{'o', 0, 'k'}));
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  // A converter needs a file beneath it, so a null one yields no object.
  EXPECT_EQ(CreateAsciiConverterFile(nullptr, FALSE), nullptr);
}

} // namespace
