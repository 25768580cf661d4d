// Seeded random formats through the engine in all four width combinations: the count equals
// what a large buffer receives, a short buffer receives a terminated prefix of it, and neither
// the output nor the format is touched past its end (both sit against a guard page).
#include "commonlib/format/Format.h"
#include "commonlib/format/test/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using printtest::GuardedMemory;
using printtest::Ptr;
using printtest::Widen;

// Generates random formats with matching argument tables and compares several runs of FormatWorker
// on each. Generator builds a Case; the test places its format against a guard page in each width
// combination, counts it, writes it in full, and then writes it again into buffers of chosen
// sizes. The full output serves as the reference, so the test checks that the runs agree with each
// other, not that the text itself is right. Format and arguments have to be built in step, because
// the table carries no types.
const char16_t *const kWideStrings[] = {u"", u"x", u"hello", u"\x4142\x00E9 wide", u"0123456789"};
const char *const kAsciiStrings[] = {"", "y", "ascii", "\xE9\x80 high", "a longer ascii text"};
const EFI_GUID kGuids[] = {
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}};
const EFI_TIME kTimes[] = {{1998, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0},
                           {65535, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}};

// Format is held in 8-bit units and widened when needed, so the four modes run the same case. Args
// holds one 64-bit slot for each value the format takes, in the order it takes them.
struct Case {
  std::string Format;
  std::vector<UINT64> Args;
};

// The draws come from one engine in call order, so a seed replays the same sequence of cases.
// Adding or moving a draw changes the cases that follow.
class Generator {
public:
  explicit Generator(UINT64 Seed) : Random(Seed) {}

  Case Next() {
    Case C;
    int Pieces = Pick(1, 8);
    for (int I = 0; I < Pieces; ++I) {
      if (Pick(0, 2) == 0) {
        Literal(C);
      } else {
        DirectiveInto(C);
      }
    }
    // About one case in ten ends in an unfinished directive. It has neither a star nor a
    // conversion, so it gets no argument slot.
    if (Pick(0, 9) == 0) {
      C.Format += '%'; // a directive cut by the format's end
      if (Pick(0, 1) == 0) {
        C.Format += std::to_string(Pick(0, 20));
      }
    }
    return C;
  }

private:
  std::mt19937_64 Random;

  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }

  UINT64 Number() {
    switch (Pick(0, 4)) {
    case 0:
      return UINT64(Pick(0, 9));
    case 1:
      return Random() & 0xFFFFFFFF;
    case 2:
      // Goes through INT64 so that a negative number fills all 64 bits: -5 becomes
      // 0xFFFFFFFFFFFFFFFB.
      return UINT64(INT64(Pick(-1000, 1000)));
    case 3:
      return Random() | 0x8000000000000000ULL;
    default:
      return Random();
    }
  }

  void Literal(Case &C) {
    static const char *const Pieces[] = {"a", "text", " ", "\n", "\r", "\r\n", "\n\r", "-:/"};
    int N = Pick(1, 3);
    for (int I = 0; I < N; ++I) {
      C.Format += Pieces[Pick(0, 7)];
    }
  }

  // Adds a width or precision of 0 to 60, one time in four as a star whose number goes into Args.
  // The caller pushes the converted value afterwards, which gives the engine width, precision and
  // value in the order it reads them. The small limit also bounds the padding.
  void Count(Case &C, std::string &Directive) {
    if (Pick(0, 3) == 0) {
      Directive += '*';
      C.Args.push_back(UINT64(Pick(0, 60)));
    } else {
      Directive += std::to_string(Pick(0, 60));
    }
  }

  void DirectiveInto(Case &C) {
    std::string D = "%";
    static const char Flags[] = "-+ ,0lL";
    for (int N = Pick(0, 3); N > 0; --N) {
      D += Flags[Pick(0, 6)];
    }
    if (Pick(0, 1) == 0) {
      Count(C, D);
    }
    if (Pick(0, 2) == 0) {
      D += '.';
      // One time in four the dot stands alone, as a precision without digits.
      if (Pick(0, 3) != 0) {
        Count(C, D);
      }
    }
    static const char Conversions[] = "duxXpcsSagtr%kH\n";
    // sizeof also counts the terminating NUL, so the last usable index is sizeof - 2, which is 15
    // for these 16 characters.
    char Conversion = Conversions[Pick(0, int(sizeof Conversions) - 2)];
    D += Conversion;
    switch (Conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      C.Args.push_back(Number());
      break;
    case 'c':
      // A quarter of the characters are zero. For the others the low 16 bits are cleared and
      // refilled with 1 to 0xFFFF, leaving random bits above them.
      C.Args.push_back(Pick(0, 3) == 0 ? 0 : (Random() & ~0xFFFFULL) | UINT64(Pick(1, 0xFFFF)));
      break;
    case 's':
    case 'S':
      C.Args.push_back(Pick(0, 5) == 0 ? 0 : Ptr(kWideStrings[Pick(0, 4)]));
      break;
    case 'a':
      C.Args.push_back(Pick(0, 5) == 0 ? 0 : Ptr(kAsciiStrings[Pick(0, 4)]));
      break;
    case 'g':
      C.Args.push_back(Pick(0, 3) == 0 ? 0 : Ptr(&kGuids[Pick(0, 2)]));
      break;
    case 't':
      C.Args.push_back(Pick(0, 3) == 0 ? 0 : Ptr(&kTimes[Pick(0, 1)]));
      break;
    case 'r':
      // Both ranges run past the named codes, so the numeric fallback is reached for warnings as
      // well as errors.
      C.Args.push_back(Pick(0, 1) == 0 ? UINT64(Pick(0, 10)) : EFIERR(UINT64(Pick(0, 40))));
      break;
    // The percent sign, k, H and the line feed take no argument; a slot pushed here would shift
    // those of later directives.
    default:
      break;
    }
    C.Format += D;
  }
};

// One width combination of the engine: format and output units.
struct Mode {
  const char *Name;
  // Has to agree with the two bools below, which tell the test how to lay out the format and read
  // the output.
  UINTN Flags;
  bool WideFormat;
  bool WideOutput;
};

const Mode kModes[] = {
    {"ascii to ascii", 0, false, false},
    {"ascii to ucs-2", FORMAT_OUTPUT_WIDE, false, true},
    {"ucs-2 to ascii", FORMAT_WIDE, true, false},
    {"ucs-2 to ucs-2", FORMAT_WIDE | FORMAT_OUTPUT_WIDE, true, true},
};

// Places the format so that its NUL is the last unit before the guard page.
const VOID *PlaceFormat(GuardedMemory &Memory, const Mode &M, const std::string &Format) {
  if (M.WideFormat) {
    std::u16string Wide = Widen(Format);
    CHAR16 *At = Memory.Tail<CHAR16>(Wide.size() + 1);
    std::memcpy(At, Wide.c_str(), (Wide.size() + 1) * sizeof(CHAR16));
    return At;
  }
  CHAR8 *At = Memory.Tail<CHAR8>(Format.size() + 1);
  std::memcpy(At, Format.c_str(), Format.size() + 1);
  return At;
}

// The output as 16-bit units whatever the output width.
std::u16string Units(const VOID *Buffer, UINTN Count, bool Wide) {
  std::u16string Out;
  for (UINTN I = 0; I < Count; ++I) {
    // A narrow unit is read as UINT8 so that 0xE9 becomes 0x00E9 and is not sign-extended.
    Out.push_back(Wide ? static_cast<const CHAR16 *>(Buffer)[I]
                       : char16_t(static_cast<const UINT8 *>(Buffer)[I]));
  }
  return Out;
}

TEST(FormatEngineProperty, CountMatchesOutputAndShortBuffersGetATerminatedPrefix) {
  constexpr UINT64 Seed = 20261226;
  constexpr int Cases = 3000;
  Generator Gen(Seed);
  GuardedMemory FormatMemory;
  GuardedMemory OutputMemory(4);
  // A separate engine for buffer sizes keeps these draws from shifting the sequence of generated
  // cases.
  std::mt19937_64 Sizes(Seed + 1);

  for (int N = 0; N < Cases; ++N) {
    Case C = Gen.Next();
    for (const Mode &M : kModes) {
      SCOPED_TRACE(::testing::Message() << "seed " << Seed << " case " << N << " (" << M.Name
                                        << "): format \"" << C.Format << "\"");
      const VOID *Format = PlaceFormat(FormatMemory, M, C.Format);
      UINTN Unit = M.WideOutput ? 2 : 1;
      UINTN Capacity = OutputMemory.Capacity() / Unit;

      UINTN Counted =
          FormatWorker(nullptr, 0, M.Flags | FORMAT_COUNT_ONLY, Format, nullptr, C.Args.data());
      // The comparison is strict because the NUL needs one unit more than the count.
      ASSERT_LT(Counted, Capacity) << "generator made an output too large for the test";

      VOID *Full = OutputMemory.Tail<UINT8>(Capacity * Unit);
      UINTN Written = FormatWorker(Full, Capacity, M.Flags, Format, nullptr, C.Args.data());
      ASSERT_EQ(Written, Counted);
      std::u16string Expected = Units(Full, Written + 1, M.WideOutput);
      ASSERT_EQ(Expected.back(), u'\0');
      Expected.pop_back();

      // These sizes hold the NUL alone, one and two characters, one character too few, an exact
      // fit, one unit to spare, and a random size from 1 to Counted + 1.
      UINTN Limits[] = {
          1, 2, 3, Counted, Counted + 1, Counted + 2, 1 + UINTN(Sizes() % (Counted + 1))};
      for (UINTN Chars : Limits) {
        // An empty output makes Counted 0, and a buffer of 0 units is a refused call rather than a
        // short one.
        if (Chars == 0) {
          continue;
        }
        VOID *Short = OutputMemory.Tail<UINT8>(Chars * Unit);
        // The fill keeps a zero left by an earlier run from passing as the terminator.
        std::memset(Short, 0xAA, Chars * Unit);
        UINTN Got = FormatWorker(Short, Chars, M.Flags, Format, nullptr, C.Args.data());
        // One unit is kept for the NUL: with Counted 5, a buffer of 3 gets 2 characters and a
        // buffer of 9 gets 5.
        UINTN Want = Counted < Chars - 1 ? Counted : Chars - 1;
        ASSERT_EQ(Got, Want) << "buffer of " << Chars;
        std::u16string Text = Units(Short, Got + 1, M.WideOutput);
        ASSERT_EQ(Text.back(), u'\0') << "buffer of " << Chars;
        Text.pop_back();
        ASSERT_EQ(Text, Expected.substr(0, Got)) << "buffer of " << Chars;
      }

      // Count-only leaves a given buffer alone.
      VOID *Untouched = OutputMemory.Tail<UINT8>(8 * Unit);
      std::memset(Untouched, 0xAA, 8 * Unit);
      ASSERT_EQ(
          FormatWorker(Untouched, 8, M.Flags | FORMAT_COUNT_ONLY, Format, nullptr, C.Args.data()),
          Counted);
      for (UINTN I = 0; I < 8 * Unit; ++I) {
        ASSERT_EQ(static_cast<UINT8 *>(Untouched)[I], 0xAA);
      }
    }
  }
}

} // namespace
