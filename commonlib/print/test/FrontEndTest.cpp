// The front ends that allocate or print: appending to pool strings, console printing through
// the ConOut of the moment, and fixed-width number text.
#include "commonlib/print/Print.h"
#include "commonlib/print/test/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using printtest::HostPool;
using printtest::Narrow;

// A console that records what it is given.
struct RecordingConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  std::u16string Text;
  int Calls = 0;
  EFI_STATUS Result = EFI_SUCCESS;

  RecordingConsole() { Protocol.OutputString = &Output; }

  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    auto *Self = reinterpret_cast<RecordingConsole *>(This); // Protocol is the first member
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
  EXPECT_EQ(Pool.LastSize, 5 * sizeof(CHAR16));

  // Several arguments: the list is walked once to count and once to format.
  CHAR16 *Second = AppendFormatted(First, u"|%a|%x|%c\n", "cd", 0xBEEF, u'z');
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(std::u16string(Second), u"7-ab|cd|BEEF|z\r\n");
  EXPECT_EQ(std::u16string(First), u"7-ab");
  EXPECT_EQ(Pool.LastSize, (16 + 1) * sizeof(CHAR16));

  std::free(First);
  std::free(Second);
}

TEST(AppendFormatted, RefusesAResultPastTheMaximumLength) {
  HostPool Pool;
  // A total of MaxWideStringLength - 1 characters (with its NUL exactly the limit) still fits.
  std::u16string Kept(MaxWideStringLength - 11, u'k');
  CHAR16 *Fits = AppendFormatted(Kept.c_str(), u"%10a", "");
  ASSERT_NE(Fits, nullptr);
  EXPECT_EQ(std::u16string(Fits).size(), MaxWideStringLength - 1);
  std::free(Fits);
  int Before = Pool.Allocations - Pool.Releases;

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
  EXPECT_EQ(Pool.LastSize, 16002u);
  Pool.Table.ConOut = &Second.Protocol; // redirection swaps ConOut
  EXPECT_EQ(PrintToConsole(u"%s", u"redirected"), 10u);
  EXPECT_EQ(First.Text, u"x=5\r\n");
  EXPECT_EQ(Second.Text, u"redirected");
  EXPECT_EQ(Pool.Allocations, 2);
  EXPECT_EQ(Pool.Releases, 2);
}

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
  EXPECT_EQ(Console.Calls, 1);
  EXPECT_EQ(Pool.Allocations, Pool.Releases);

  // Without a console the text is formatted and counted only.
  EXPECT_EQ(PrintWithoutConsole(u"%d", 1234), 4u);
}

TEST(PrintToConsole, CutsTextAtTheConsoleBufferSize) {
  HostPool Pool;
  RecordingConsole Console;
  Pool.Table.ConOut = &Console.Protocol;
  EXPECT_EQ(PrintToConsole(u"%9000a", "x"), ConsolePrintBufferChars);
  EXPECT_EQ(Console.Text.size(), ConsolePrintBufferChars);
}

struct ValueRow {
  const char *Shows;
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  UINTN BufferSizeBytes;
  EFI_STATUS Status;
  const char16_t *Text; // nullptr: the buffer must be untouched
};

TEST(ConvertValueToWideText, WritesOneNumberOrRefusesWithoutTouchingTheBuffer) {
  const UINTN Big = 80;
  const ValueRow Rows[] = {
      {"zero", 0, 0, 0, Big, EFI_SUCCESS, u"0"},
      {"negative decimal", 0, -123, 0, Big, EFI_SUCCESS, u"-123"},
      {"grouped negative", VALUE_TEXT_GROUP_DIGITS, -1234567, 0, Big, EFI_SUCCESS, u"-1,234,567"},
      {"minimum", 0, INT64(0x8000000000000000ULL), 0, Big, EFI_SUCCESS, u"-9223372036854775808"},
      {"hex", VALUE_TEXT_HEX, 255, 0, Big, EFI_SUCCESS, u"FF"},
      {"hex of a negative value", VALUE_TEXT_HEX, -1, 0, Big, EFI_SUCCESS, u"FFFFFFFFFFFFFFFF"},
      {"zero-padded hex", VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, 0xA, 2, Big, EFI_SUCCESS, u"0A"},
      {"zero padding after the sign", VALUE_TEXT_ZERO_PAD, -5, 4, Big, EFI_SUCCESS, u"-005"},
      {"width 0 cancels zero padding", VALUE_TEXT_ZERO_PAD, 5, 0, Big, EFI_SUCCESS, u"5"},
      {"never padded with blanks", 0, 5, 10, Big, EFI_SUCCESS, u"5"},
      {"grouping cancels zero padding", VALUE_TEXT_ZERO_PAD | VALUE_TEXT_GROUP_DIGITS, 1234, 8, Big,
       EFI_SUCCESS, u"1,234"},
      {"left-justify changes nothing", VALUE_TEXT_LEFT_JUSTIFY | VALUE_TEXT_ZERO_PAD, 42, 4, Big,
       EFI_SUCCESS, u"0042"},
      {"exact room", VALUE_TEXT_ZERO_PAD, 7, 4, 10, EFI_SUCCESS, u"0007"},
      {"widest", VALUE_TEXT_ZERO_PAD, 1, 37, 76, EFI_SUCCESS,
       u"0000000000000000000000000000000000001"},
      {"largest buffer size", 0, 1, 0, 2000001, EFI_SUCCESS, u"1"},
      {"no room for the nul", VALUE_TEXT_ZERO_PAD, 7, 4, 9, EFI_BUFFER_TOO_SMALL, nullptr},
      {"no room for the number", 0, 12345, 0, 10, EFI_BUFFER_TOO_SMALL, nullptr},
      {"buffer size above the limit", 0, 1, 0, 2000002, EFI_INVALID_PARAMETER, nullptr},
      {"unknown flag", 0x02, 1, 0, Big, EFI_INVALID_PARAMETER, nullptr},
      {"grouped hex", VALUE_TEXT_HEX | VALUE_TEXT_GROUP_DIGITS, 1, 0, Big, EFI_INVALID_PARAMETER,
       nullptr},
      {"width above 37", 0, 1, 38, Big, EFI_INVALID_PARAMETER, nullptr},
      {"zero-padded width shorter than the number", VALUE_TEXT_ZERO_PAD, 123456, 3, 8,
       EFI_INVALID_PARAMETER, nullptr},
      {"width shorter than the number", 0, 123456, 3, 8, EFI_INVALID_PARAMETER, nullptr},
      {"width check before the size check", VALUE_TEXT_ZERO_PAD, -10, 2, 2, EFI_INVALID_PARAMETER,
       nullptr},
  };
  for (const ValueRow &R : Rows) {
    std::vector<char16_t> Buffer(R.BufferSizeBytes / 2 + 4, u'#');
    EXPECT_EQ(ConvertValueToWideText(Buffer.data(), R.BufferSizeBytes, R.Flags, R.Value, R.Width),
              R.Status)
        << R.Shows;
    if (R.Text != nullptr) {
      EXPECT_EQ(std::u16string(Buffer.data()), R.Text) << R.Shows;
    } else {
      EXPECT_EQ(Buffer[0], u'#') << R.Shows;
    }
  }
  EXPECT_EQ(ConvertValueToWideText(nullptr, Big, 0, 1, 0), EFI_INVALID_PARAMETER);
}

} // namespace
