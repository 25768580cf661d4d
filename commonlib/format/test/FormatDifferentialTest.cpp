// The engine against the host's snprintf on the conversions both share: signed, unsigned and
// hexadecimal numbers with flags, width and precision, characters and ASCII strings.
#include "commonlib/format/Format.h"
#include "commonlib/format/test/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using printtest::Narrow;
using printtest::Ptr;
using printtest::Widen;

// Builds random formats from pieces spelled for both the engine and snprintf, each carrying its
// argument and the text snprintf printed for it. The test joins one to six pieces and expects the
// engine to give the joined text and its length, first in ASCII and then in UCS-2. The generator
// stays within the behaviour both sides share, so a new flag or conversion belongs here only if C
// defines the same result.
const char *const kStrings[] = {"", "a", "peer", "snprintf agrees", "0123456789abcdef"};

// One directive in our spelling and in the C library's, with its argument.
struct Piece {
  std::string Ours;
  std::string Theirs;
  UINT64 Slot;        // what the engine reads (upper half dirty for 32-bit conversions)
  std::string Output; // what snprintf printed for it
};

class DifferentialGenerator {
public:
  explicit DifferentialGenerator(UINT64 Seed) : Random(Seed) {}

  // Picks 3 to 5 all reach the default, so half of the pieces are numbers.
  Piece Next() {
    switch (Pick(0, 5)) {
    case 0:
      return Literal();
    case 1:
      return Character();
    case 2:
      return String();
    default:
      return Number();
    }
  }

private:
  std::mt19937_64 Random;

  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }

  Piece Literal() {
    // No text here may hold a '%', since the test takes that sign to mean that a piece has an
    // argument.
    static const char *const Texts[] = {"x", " = ", "[", "]", "abc", "-/:"};
    std::string T = Texts[Pick(0, 5)];
    return {T, T, 0, T};
  }

  // The width starts at 1 because a leading 0 would be read as the zero-padding flag.
  std::string Width() { return Pick(0, 1) == 0 ? "" : std::to_string(Pick(1, 30)); }

  Piece Character() {
    std::string Flags = Pick(0, 1) == 0 ? "" : "-";
    std::string Spec = "%" + Flags + Width() + "c";
    // Never 0, which the engine prints as a blank while C emits a NUL that would end the expected
    // text early.
    int Char = Pick(0x21, 0x7E);
    char Out[64];
    std::snprintf(Out, sizeof Out, Spec.c_str(), Char);
    // Random bits above the low 16 check that the engine masks the slot down to one character.
    return {Spec, Spec, (Random() << 16) | UINT64(Char), Out};
  }

  Piece String() {
    std::string Flags = Pick(0, 1) == 0 ? "" : "-";
    const char *Text = kStrings[Pick(0, 4)];
    std::string Precision;
    // Our precision also fills a shorter string with blanks; only a cutting one is shared.
    if (Pick(0, 1) == 0) {
      Precision = "." + std::to_string(Pick(0, int(std::string(Text).size())));
    }
    std::string Tail = Flags + Width() + Precision;
    char Out[128];
    std::snprintf(Out, sizeof Out, ("%" + Tail + "s").c_str(), Text);
    // The engine's %s reads UCS-2, so C's %s is paired with %a. The slot holds only a pointer,
    // which stays valid because the strings are static.
    return {"%" + Tail + "a", "%" + Tail + "s", Ptr(Text), Out};
  }

  Piece Number() {
    int Kind = Pick(0, 2); // d, u, x
    bool Long = Pick(0, 1) == 0;
    // '+' and ' ' sign our unsigned and hexadecimal numbers but not the C library's.
    static const char SignedFlags[] = "-+ 0";
    static const char OtherFlags[] = "-0";
    std::string Flags;
    for (int N = Pick(0, 2); N > 0; --N) {
      Flags += Kind == 0 ? SignedFlags[Pick(0, 3)] : OtherFlags[Pick(0, 1)];
    }
    // Up to 25 digits exceeds the 20 of the largest 64-bit number, so zero filling is reached even
    // there.
    std::string Precision = Pick(0, 2) == 0 ? "." + std::to_string(Pick(0, 25)) : "";
    std::string Tail = Flags + Width() + Precision;

    UINT64 Value = Random();
    switch (Pick(0, 3)) {
    case 0:
      Value %= 10;
      break;
    case 1:
      Value = UINT64(INT64(Pick(-100000, 100000)));
      break;
    case 2:
      // These are the most negative 64-bit and 32-bit values, whose magnitude has no positive
      // signed counterpart. Read as a 32-bit %d, 0x80000000 must print -2147483648, while the
      // other constant has a zero low half and prints as 0.
      Value = (Value & 1) != 0 ? 0x8000000000000000ULL : 0x80000000ULL;
      break;
    default:
      break;
    }
    static const char OurConversion[] = "dux";
    // The engine's x already prints upper-case digits, as C's X does. Its own X also turns on zero
    // padding, so it has no C equivalent.
    static const char TheirConversion[] = "duX";
    std::string Ours = "%" + Tail + (Long ? "l" : "") + OurConversion[Kind];
    std::string Theirs = "%" + Tail + (Long ? "ll" : "") + TheirConversion[Kind];
    char Out[128];
    UINT64 Slot = Value;
    if (Long) {
      std::snprintf(Out, sizeof Out, Theirs.c_str(), Value);
    } else {
      UINT32 Low = UINT32(Value);
      // A conversion that wrongly read all 64 bits would show up through this random upper half.
      Slot = (Random() << 32) | Low;
      if (Kind == 0) {
        std::snprintf(Out, sizeof Out, Theirs.c_str(), INT32(Low));
      } else {
        std::snprintf(Out, sizeof Out, Theirs.c_str(), Low);
      }
    }
    return {Ours, Theirs, Slot, Out};
  }
};

TEST(FormatEngineDifferential, AgreesWithTheCLibraryOnSharedConversions) {
  // A fixed seed repeats the same cases on each run with the same standard library.
  constexpr UINT64 Seed = 1103;
  DifferentialGenerator Gen(Seed);
  for (int N = 0; N < 4000; ++N) {
    std::string Ours;
    std::string Theirs;
    std::string Expected;
    std::vector<UINT64> Args;
    for (int I = 1 + int(N % 6); I > 0; --I) {
      Piece P = Gen.Next();
      Ours += P.Ours;
      Theirs += P.Theirs;
      Expected += P.Output;
      if (P.Ours.find('%') != std::string::npos) {
        Args.push_back(P.Slot);
      }
    }
    SCOPED_TRACE("seed " + std::to_string(Seed) + " case " + std::to_string(N) + ": \"" + Ours +
                 "\" vs \"" + Theirs + "\"");

    // A piece is at most 30 characters, so six need at most 180 and no output is cut.
    char Ascii[1024];
    ASSERT_EQ(FormatWorker(Ascii, sizeof Ascii, 0, Ours.c_str(), nullptr, Args.data()),
              Expected.size());
    ASSERT_EQ(std::string(Ascii), Expected);

    std::u16string WideFormat = Widen(Ours);
    char16_t Wide[1024];
    // The capacity is in characters here, not bytes. The engine advances its own copy of the table
    // pointer, so the same arguments serve again from the start.
    ASSERT_EQ(FormatWorker(Wide, 1024, FORMAT_WIDE | FORMAT_OUTPUT_WIDE, WideFormat.c_str(),
                           nullptr, Args.data()),
              Expected.size());
    ASSERT_EQ(Narrow(Wide), Expected);
  }
}

} // namespace
