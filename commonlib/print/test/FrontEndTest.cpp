// The front ends that allocate or print: appending to pool strings and console printing through
// the ConOut of the moment.
#include "commonlib/format/test/FormatTestSupport.h"
#include "commonlib/memory/Record.h"
#include "commonlib/print/Print.h"
#include "commonlib/print/test/HostPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using printtest::HostPool;

// A console that records what it is given.
struct RecordingConsole {
  // ConOut is pointed at this member, so the address that reaches Output as This lies inside the
  // recording object and leads back to it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  std::u16string Text;
  int Calls = 0;
  // Returned by Output after the text has been recorded, so a call that reports failure still adds
  // to Text and Calls.
  EFI_STATUS Result = EFI_SUCCESS;

  RecordingConsole() { Protocol.OutputString = &Output; }

  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    auto *Self = RecordOfMember<RecordingConsole, &RecordingConsole::Protocol>(This);
    Self->Text += String;
    ++Self->Calls;
    return Self->Result;
  }
};

TEST(AppendFormatted, BuildsANewPoolStringAndLeavesTheOldOne) {
  HostPool Pool;
  CHAR16 *First = AppendFormatted(nullptr, u"%d-%s", 7, u"ab");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(std::u16string(First), u"7-ab");
  // Four characters and the NUL make five units, or 10 bytes.
  EXPECT_EQ(Pool.LastSize, 5 * sizeof(CHAR16));

  // Several arguments: the list is walked once to count and once to format.
  CHAR16 *Second = AppendFormatted(First, u"|%a|%x|%c\n", "cd", 0xBEEF, u'z');
  ASSERT_NE(Second, nullptr);
  // The engine turns \n into \r\n, and the counting pass has to include the extra character: 4
  // kept + 3 + 5 + 2 + 2 added gives 16, plus the NUL.
  EXPECT_EQ(std::u16string(Second), u"7-ab|cd|BEEF|z\r\n");
  EXPECT_EQ(std::u16string(First), u"7-ab");
  EXPECT_EQ(Pool.LastSize, (16 + 1) * sizeof(CHAR16));

  // HostPool allocates with malloc, so the strings can be freed directly; this bypasses its
  // Releases counter.
  std::free(First);
  std::free(Second);
}

TEST(AppendFormatted, RefusesAResultPastTheMaximumLength) {
  HostPool Pool;
  // A total of MaxWideStringLength - 1 characters (with its NUL exactly the limit) still fits.
  std::u16string Kept(MaxWideStringLength - 11, u'k');
  // The empty argument is padded to the width of 10, giving MaxWideStringLength - 11 + 10
  // characters.
  CHAR16 *Fits = AppendFormatted(Kept.c_str(), u"%10a", "");
  ASSERT_NE(Fits, nullptr);
  EXPECT_EQ(std::u16string(Fits).size(), MaxWideStringLength - 1);
  std::free(Fits);
  // Fits was freed past the pool's counter, so the difference is already 1 here; the later check
  // compares with this baseline, not with zero.
  int Before = Pool.Allocations - Pool.Releases;

  // One more padding character brings the total to MaxWideStringLength, the first length refused.
  EXPECT_EQ(AppendFormatted(Kept.c_str(), u"%11a", ""), nullptr);
  EXPECT_EQ(AppendFormatted(nullptr, u"%*a", MaxWideStringLength, ""), nullptr);
  EXPECT_EQ(AppendFormatted(nullptr, u"%*a", ~0ULL, ""), nullptr);
  EXPECT_EQ(Pool.Allocations - Pool.Releases, Before) << "a refused append leaked its buffer";
}

TEST(AppendFormatted, GivesNullWhenThePoolIsEmpty) {
  HostPool Pool;
  Pool.Fail = true;
  EXPECT_EQ(AppendFormatted(u"ab", u"%d", 1), nullptr);
}

TEST(PrintToConsole, WritesToTheConOutOfTheMomentAndReleasesItsBuffer) {
  HostPool Pool;
  RecordingConsole First;
  RecordingConsole Second;
  Pool.Table.ConOut = &First.Protocol;
  EXPECT_EQ(PrintToConsole(u"x=%d\n", 5), 5u);
  // The buffer has a fixed size whatever the text length: (8000 + 1) characters of 2 bytes.
  EXPECT_EQ(Pool.LastSize, 16002u);
  Pool.Table.ConOut = &Second.Protocol; // redirection swaps ConOut
  EXPECT_EQ(PrintToConsole(u"%s", u"redirected"), 10u);
  EXPECT_EQ(First.Text, u"x=5\r\n");
  EXPECT_EQ(Second.Text, u"redirected");
  EXPECT_EQ(Pool.Allocations, 2);
  EXPECT_EQ(Pool.Releases, 2);
}

// PrintToConsoleWithList takes a VA_LIST, which only a variadic function can build, hence this
// wrapper.
UINTN EFIAPI PrintWithoutConsole(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN N = PrintToConsoleWithList(Format, nullptr, Args);
  VA_END(Args);
  return N;
}

TEST(PrintToConsole, ReportsNothingPrintedWhenItCouldNotPrint) {
  HostPool Pool;
  RecordingConsole Console;
  Pool.Table.ConOut = &Console.Protocol;

  EXPECT_EQ(PrintToConsole(u""), 0u);
  EXPECT_EQ(Console.Calls, 0) << "empty text reaches the console";

  Console.Result = EFI_DEVICE_ERROR;
  EXPECT_EQ(PrintToConsole(u"lost"), 0u);
  Console.Result = EFI_SUCCESS;

  Pool.Fail = true;
  EXPECT_EQ(PrintToConsole(u"no pool"), 0u);
  Pool.Fail = false;
  // Only "lost" got as far as Output; the empty text and the failed allocation both ended before
  // it.
  EXPECT_EQ(Console.Calls, 1);
  EXPECT_EQ(Pool.Allocations, Pool.Releases);

  // Without a console the text is formatted and counted only.
  EXPECT_EQ(PrintWithoutConsole(u"%d", 1234), 4u);
}

TEST(PrintToConsole, CutsTextAtTheConsoleBufferSize) {
  HostPool Pool;
  RecordingConsole Console;
  Pool.Table.ConOut = &Console.Protocol;
  // Padding asks for 9000 characters; the returned count is of those written, not those requested.
  EXPECT_EQ(PrintToConsole(u"%9000a", "x"), ConsolePrintBufferChars);
  EXPECT_EQ(Console.Text.size(), ConsolePrintBufferChars);
}

} // namespace
