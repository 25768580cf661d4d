// Bounded copy, append and widening: every row breaks several rules at once where it can, so
// that the status shows which check comes first; a refused call must leave memory untouched.
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/StringLimits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test holds a table of calls, and RunTable plays them against one routine. For every row it
// builds fresh buffers, places the texts at the row's offsets, takes a snapshot, makes the call
// and compares the status and the memory. Source and destination usually share one arena, so their
// offsets alone decide whether they overlap. The widening test has a loop of its own, because its
// source and destination differ in character size.
constexpr int kNull = -1;  // pass NULL
constexpr int kApart = -2; // a source in its own buffer
// Far more than the 64 characters of the arena, so rows with this value rely on the call being
// refused before it touches the destination.
constexpr UINTN kTooBig = MaxWideStringLength + 1;

struct Row {
  const char *Name;
  // A row with kNull here must leave DestText NULL, since the text would otherwise be placed at
  // offset -1.
  int Destination; // offset in the arena, or kNull
  UINTN DestMax;
  int Source; // offset in the arena, kNull or kApart
  const char16_t *SourceText;
  const char16_t *DestText; // placed at the destination first; NULL leaves the arena's filler
  // Ignored by the routines without a count; their tables put 0 here.
  UINTN Count;
  EFI_STATUS Status;
  const char16_t *Result; // the destination's text after success
};

using Routine = EFI_STATUS (*)(CHAR16 *, UINTN, const CHAR16 *, UINTN);

// Writes the text and its NUL without a bounds check, so Offset plus the length must stay below
// 64, the size of the buffers.
void Place(std::vector<CHAR16> &Arena, int Offset, const char16_t *Text) {
  std::u16string S(Text);
  std::copy(S.begin(), S.end(), Arena.begin() + Offset);
  Arena[Offset + S.size()] = 0;
}

// Count is the number of rows; the count handed to the routine is the row's own. The checks are
// non-fatal, so one failing row does not hide the rows after it.
void RunTable(const Row *Rows, size_t Count, Routine Call) {
  for (size_t I = 0; I < Count; ++I) {
    const Row &R = Rows[I];
    // The filler is not NUL, so a destination without placed text has no terminator within DestMax
    // unless the source brings one. The rows that expect EFI_BAD_BUFFER_SIZE depend on this.
    std::vector<CHAR16> Arena(64, u'#'), Apart(64, u'#');
    if (R.DestText != nullptr) {
      Place(Arena, R.Destination, R.DestText);
    }
    // Both markers are negative, so any value from 0 up is an arena offset. The source is placed
    // after the destination text and wins where the two meet.
    if (R.Source >= 0) {
      Place(Arena, R.Source, R.SourceText);
    } else if (R.Source == kApart) {
      Place(Apart, 0, R.SourceText);
    }
    // Taken after both texts are in place, so that any later difference comes from the call.
    const auto ArenaBefore = Arena;
    const auto ApartBefore = Apart;
    CHAR16 *Destination = R.Destination == kNull ? nullptr : Arena.data() + R.Destination;
    const CHAR16 *Source = R.Source == kNull    ? nullptr
                           : R.Source == kApart ? Apart.data()
                                                : Arena.data() + R.Source;
    EXPECT_EQ(Call(Destination, R.DestMax, Source, R.Count), R.Status) << R.Name;
    // A separate source must stay unchanged whether the call succeeds or not.
    EXPECT_EQ(Apart, ApartBefore) << R.Name;
    if (R.Status != EFI_SUCCESS) {
      EXPECT_EQ(Arena, ArenaBefore) << R.Name << ": a refused call wrote";
      continue;
    }
    // Reads the destination up to its NUL, so a missing terminator shows up as extra characters.
    EXPECT_EQ(std::u16string(Destination), std::u16string(R.Result)) << R.Name;
  }
}

TEST(CopyWideBounded, ChecksInOrderAndWritesNothingOnRefusal) {
  // Room and overlap are tried on both sides of their limits. With "abc" at offset 4, a DestMax of
  // 5 covers characters 0 to 4 and shares one with the source, while 4 ends just before it. The
  // source's NUL counts as well: at offset 0 it is character 3, so a destination starting there is
  // refused and one starting at 4 is not.
  const Row Rows[] = {
      {"NULL destination before DestMax 0", kNull, 0, kApart, u"abc", nullptr, 0,
       EFI_INVALID_PARAMETER, nullptr},
      {"NULL source", 0, 8, kNull, nullptr, nullptr, 0, EFI_INVALID_PARAMETER, nullptr},
      {"DestMax above the bound before overlap", 0, kTooBig, 0, u"abc", nullptr, 0,
       EFI_INVALID_PARAMETER, nullptr},
      {"DestMax 0 before the source's length", 0, 0, 0, u"abc", nullptr, 0, EFI_INVALID_PARAMETER,
       nullptr},
      {"a source that does not fit before overlap", 0, 3, 0, u"abc", nullptr, 0,
       EFI_BUFFER_TOO_SMALL, nullptr},
      {"DestMax of exactly the length leaves no room for the NUL", 0, 3, kApart, u"abc", nullptr, 0,
       EFI_BUFFER_TOO_SMALL, nullptr},
      {"DestMax of the length plus one", 0, 4, kApart, u"abc", nullptr, 0, EFI_SUCCESS, u"abc"},
      {"destination starting at the source's NUL", 3, 4, 0, u"abc", nullptr, 0, EFI_ACCESS_DENIED,
       nullptr},
      {"destination ending inside the source", 0, 5, 4, u"abc", nullptr, 0, EFI_ACCESS_DENIED,
       nullptr},
      {"destination ending right before the source", 0, 4, 4, u"abc", nullptr, 0, EFI_SUCCESS,
       u"abc"},
      {"destination right after the source's NUL", 4, 4, 0, u"abc", nullptr, 0, EFI_SUCCESS,
       u"abc"},
      {"empty source", 0, 1, kApart, u"", nullptr, 0, EFI_SUCCESS, u""},
  };
  // The lambda drops the count to fit the common signature; having no capture, it converts to the
  // function pointer.
  RunTable(Rows, std::size(Rows),
           [](CHAR16 *D, UINTN M, const CHAR16 *S, UINTN) { return CopyWideBounded(D, M, S); });
}

TEST(CopyWideCountBounded, ChecksInOrderAndWritesNothingOnRefusal) {
  // A count that reaches DestMax is refused rather than cut: 3 of "abcdef" need 4 characters with
  // the NUL. The bound applies to the count on its own, even where DestMax is small.
  const Row Rows[] = {
      {"NULL destination", kNull, 8, kApart, u"abc", nullptr, 2, EFI_INVALID_PARAMETER, nullptr},
      {"count above the bound with a fitting DestMax", 0, 8, kApart, u"abc", nullptr, kTooBig,
       EFI_INVALID_PARAMETER, nullptr},
      {"DestMax 0 with count 0", 0, 0, kApart, u"abc", nullptr, 0, EFI_INVALID_PARAMETER, nullptr},
      {"count reaching DestMax before overlap", 0, 3, 0, u"abcdef", nullptr, 5,
       EFI_BUFFER_TOO_SMALL, nullptr},
      {"count reaching DestMax on a longer source", 0, 3, kApart, u"abcdef", nullptr, 3,
       EFI_BUFFER_TOO_SMALL, nullptr},
      {"count below DestMax takes a prefix", 0, 4, kApart, u"abcdef", nullptr, 3, EFI_SUCCESS,
       u"abc"},
      {"the source's NUL ends the copy early", 0, 8, kApart, u"ab", nullptr, 5, EFI_SUCCESS, u"ab"},
      {"count 0 gives an empty string", 0, 4, kApart, u"abc", nullptr, 0, EFI_SUCCESS, u""},
      // Only the characters to be read count: three of "abcdef" do not reach offset 3.
      {"overlap judged on the counted characters only", 3, 4, 0, u"abcdef", nullptr, 2, EFI_SUCCESS,
       u"ab"},
      {"overlap within the counted characters", 2, 4, 0, u"abcdef", nullptr, 2, EFI_ACCESS_DENIED,
       nullptr},
  };
  RunTable(Rows, std::size(Rows), CopyWideCountBounded);
}

TEST(AppendWideBounded, ChecksInOrderAndWritesNothingOnRefusal) {
  // The room is what DestMax leaves after the existing text. With "ab" and DestMax 6 it is 4, so
  // "cde" and its NUL fit and "cdef" does not. Overlap is judged against all of DestMax, not just
  // the part written, so a source at offset 5 is refused and one at 6 is accepted.
  const Row Rows[] = {
      {"NULL source", 0, 8, kNull, nullptr, u"ab", 0, EFI_INVALID_PARAMETER, nullptr},
      {"DestMax above the bound before a missing NUL", 0, kTooBig, kApart, u"x", u"ab", 0,
       EFI_INVALID_PARAMETER, nullptr},
      {"DestMax 0", 0, 0, kApart, u"x", u"ab", 0, EFI_INVALID_PARAMETER, nullptr},
      {"no NUL within DestMax before a too long source", 0, 8, kApart, u"abcdefghijkl", nullptr, 0,
       EFI_BAD_BUFFER_SIZE, nullptr},
      {"no NUL within DestMax before overlap", 0, 4, 2, u"abcdef", nullptr, 0, EFI_BAD_BUFFER_SIZE,
       nullptr},
      {"a full destination even for an empty source", 0, 3, kApart, u"", u"abc", 0,
       EFI_BAD_BUFFER_SIZE, nullptr},
      {"a source longer than the room before overlap", 0, 6, 3, u"cdefgh", u"ab", 0,
       EFI_BUFFER_TOO_SMALL, nullptr},
      {"a source one longer than the room", 0, 6, kApart, u"cdef", u"ab", 0, EFI_BUFFER_TOO_SMALL,
       nullptr},
      {"a source that exactly fills the room", 0, 6, kApart, u"cde", u"ab", 0, EFI_SUCCESS,
       u"abcde"},
      {"a source inside the destination's room", 0, 6, 5, u"xy", u"ab", 0, EFI_ACCESS_DENIED,
       nullptr},
      {"a source right after the destination's room", 0, 6, 6, u"xy", u"ab", 0, EFI_SUCCESS,
       u"abxy"},
  };
  RunTable(Rows, std::size(Rows),
           [](CHAR16 *D, UINTN M, const CHAR16 *S, UINTN) { return AppendWideBounded(D, M, S); });
}

TEST(AppendWideCountBounded, ChecksInOrderAndWritesNothingOnRefusal) {
  // In the overlap rows the destination starts at character 3 of the source. A count of 1 covers
  // characters 0 and 1, with one allowed for the NUL, and stays clear; a count of 3 covers 0 to 3
  // and touches it.
  const Row Rows[] = {
      {"count above the bound before a missing NUL", 0, 8, kApart, u"x", nullptr, kTooBig,
       EFI_INVALID_PARAMETER, nullptr},
      {"no NUL within DestMax before a count reaching the room", 0, 4, kApart, u"abcdef", nullptr,
       9, EFI_BAD_BUFFER_SIZE, nullptr},
      {"count reaching the room", 0, 6, kApart, u"cdefgh", u"ab", 4, EFI_BUFFER_TOO_SMALL, nullptr},
      {"count below the room takes a prefix", 0, 6, kApart, u"cdefgh", u"ab", 3, EFI_SUCCESS,
       u"abcde"},
      {"count 0 appends nothing", 0, 6, kApart, u"cdefgh", u"ab", 0, EFI_SUCCESS, u"ab"},
      {"the source's NUL ends the append early", 0, 9, kApart, u"c", u"ab", 5, EFI_SUCCESS, u"abc"},
      // The destination's text is the tail "xyz" of the source "abcxyz".
      {"overlap judged on the counted characters only", 3, 6, 0, u"abcxyz", nullptr, 1, EFI_SUCCESS,
       u"xyza"},
      {"overlap within the counted characters", 3, 8, 0, u"abcxyz", nullptr, 3, EFI_ACCESS_DENIED,
       nullptr},
  };
  RunTable(Rows, std::size(Rows), AppendWideCountBounded);
}

TEST(WidenNarrowBounded, ChecksInOrderAndZeroExtends) {
  // Used as CHAR16 from its first byte, hence the alignment.
  alignas(8) UINT8 Arena[32];
  struct Case {
    const char *Name;
    UINTN DestMax;
    int SourceOffset; // in the arena, which the destination starts
    EFI_STATUS Status;
  };
  // DestMax counts characters but the offsets count bytes: a DestMax of 4 spans 8 bytes, which
  // reaches a source at 6 and ends right at one at 8.
  const Case Cases[] = {
      {"DestMax above the bound", kTooBig, 16, EFI_INVALID_PARAMETER},
      {"DestMax 0", 0, 16, EFI_INVALID_PARAMETER},
      {"too small before overlap", 3, 0, EFI_BUFFER_TOO_SMALL},
      {"destination bytes reaching the source", 4, 6, EFI_ACCESS_DENIED},
      {"destination bytes ending at the source", 4, 8, EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    std::memset(Arena, '#', sizeof(Arena));
    // Four bytes, the NUL included. 0xE9 lies above the ASCII range to show zero extension: sign
    // extension would give 0xFFE9 instead of 0x00E9.
    std::memcpy(Arena + C.SourceOffset, "a\xE9z", 4);
    UINT8 Before[32];
    std::memcpy(Before, Arena, sizeof(Arena));
    auto *Destination = reinterpret_cast<CHAR16 *>(Arena);
    auto *Source = reinterpret_cast<const CHAR8 *>(Arena + C.SourceOffset);
    EXPECT_EQ(WidenNarrowBounded(Source, Destination, C.DestMax), C.Status) << C.Name;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(std::memcmp(Arena, Before, sizeof(Arena)), 0) << C.Name;
      continue;
    }
    EXPECT_EQ(std::u16string(Destination), std::u16string(u"a\u00E9z")) << C.Name;
  }
  CHAR16 Out[4];
  // NULL arguments stand apart, as the table describes sources only by arena offset.
  EXPECT_EQ(WidenNarrowBounded(nullptr, Out, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WidenNarrowBounded("a", nullptr, 0), EFI_INVALID_PARAMETER);
}

} // namespace
