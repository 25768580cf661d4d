// Terminal key sequences and key-script lines decode to the UEFI key data a keyboard would give.
#include "platform/console/KeyDecoder.h"
#include "platform/console/KeyScript.h"
#include "platform/console/KeySources.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// Part of each expected shift state below, since decoded keys report a valid state even when no
// modifier is held.
constexpr UINT32 V = EFI_SHIFT_STATE_VALID;

// One input and the key it must give. Used is the number of bytes the decoder consumes, which can
// be fewer than Bytes holds. Bytes ends at its first NUL, so a NUL key cannot be written as a case
// here.
struct KeyCase {
  const char *Bytes;
  size_t Used;
  UINT16 Scan;
  CHAR16 Char;
  UINT32 Shift;
};

// Decodes one key from the front of each byte string and checks both the key and how far the
// decoder moved on.
TEST(KeyDecoder, TerminalSequencesBecomeKeys) {
  // A control byte gives its letter: 0x03 + 0x60 is 0x63, 'c'. In sequences such as ESC [1;5A the
  // number after the semicolon is one more than a sum of Shift 1, Alt 2 and Ctrl 4: 5 is Ctrl, 2
  // is Shift, and 7 is Alt with Ctrl. ESC before an ordinary key means Alt, but before another
  // sequence it is the Esc key alone, with one byte used.
  const KeyCase Cases[] = {
      {"a", 1, SCAN_NULL, u'a', V},
      {"A", 1, SCAN_NULL, u'A', V}, // a shifted printable carries no shift state
      {"\r", 1, SCAN_NULL, CHAR_CARRIAGE_RETURN, V},
      {"\n", 1, SCAN_NULL, CHAR_CARRIAGE_RETURN, V},
      {"\x7f", 1, SCAN_NULL, CHAR_BACKSPACE, V},
      {"\t", 1, SCAN_NULL, CHAR_TAB, V},
      {"\x03", 1, SCAN_NULL, u'c', V | EFI_LEFT_CONTROL_PRESSED},
      {"\x13", 1, SCAN_NULL, u's', V | EFI_LEFT_CONTROL_PRESSED},
      {"\xc3\xa9", 2, SCAN_NULL, u'\u00e9', V},
      {"\xe2\x94\x80", 3, SCAN_NULL, u'\u2500', V},
      {"\x1b[A", 3, SCAN_UP, 0, V},
      {"\x1b[D", 3, SCAN_LEFT, 0, V},
      {"\x1bOH", 3, SCAN_HOME, 0, V},
      {"\x1b[F", 3, SCAN_END, 0, V},
      {"\x1b[2~", 4, SCAN_INSERT, 0, V},
      {"\x1b[3~", 4, SCAN_DELETE, 0, V},
      {"\x1b[5~", 4, SCAN_PAGE_UP, 0, V},
      {"\x1b[6~", 4, SCAN_PAGE_DOWN, 0, V},
      {"\x1bOP", 3, SCAN_F1, 0, V},
      {"\x1b[[E", 4, SCAN_F5, 0, V},
      {"\x1b[15~", 5, SCAN_F5, 0, V},
      {"\x1b[21~", 5, SCAN_F10, 0, V},
      {"\x1b[24~", 5, SCAN_F12, 0, V},
      {"\x1b[1;5A", 6, SCAN_UP, 0, V | EFI_LEFT_CONTROL_PRESSED},
      {"\x1b[1;2P", 6, SCAN_F1, 0, V | EFI_LEFT_SHIFT_PRESSED},
      {"\x1b[3;7~", 6, SCAN_DELETE, 0, V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED},
      {"\x1b[Z", 3, SCAN_NULL, CHAR_TAB, V | EFI_LEFT_SHIFT_PRESSED},
      {"\x1bx", 2, SCAN_NULL, u'x', V | EFI_LEFT_ALT_PRESSED},
      {"\x1b\x03", 2, SCAN_NULL, u'c', V | EFI_LEFT_ALT_PRESSED | EFI_LEFT_CONTROL_PRESSED},
      {"\x1b\x1b[A", 1, SCAN_ESC, 0, V},
      {"\x1b[Aq", 3, SCAN_UP, 0, V}, // the next key is left for the next call
  };
  for (const KeyCase &C : Cases) {
    std::string B = C.Bytes;
    EFI_KEY_DATA K{};
    // The false says that more input may follow, so an unfinished sequence would give 0 here and
    // not a key.
    size_t Used = platform::DecodeTerminalKey(reinterpret_cast<const uint8_t *>(B.data()), B.size(),
                                              false, K);
    EXPECT_EQ(Used, C.Used) << B;
    EXPECT_EQ(K.Key.ScanCode, C.Scan) << B;
    EXPECT_EQ(K.Key.UnicodeChar, C.Char) << B;
    EXPECT_EQ(K.KeyState.KeyShiftState, C.Shift) << B;
  }
}

// A result of 0 asks the caller to keep the bytes and try again with more. A lone ESC is ambiguous
// in this way: it may be the Esc key or the start of a sequence.
TEST(KeyDecoder, UnfinishedSequencesWaitUnlessInputEnded) {
  for (std::string B : {"\x1b", "\x1b[", "\x1b[1;5", "\xe2\x94"}) {
    EFI_KEY_DATA K{};
    EXPECT_EQ(platform::DecodeTerminalKey(reinterpret_cast<const uint8_t *>(B.data()), B.size(),
                                          false, K),
              0u)
        << B;
  }
  EFI_KEY_DATA K{};
  // With the input ended nothing can follow, so ESC is the Esc key.
  EXPECT_EQ(platform::DecodeTerminalKey(reinterpret_cast<const uint8_t *>("\x1b"), 1, true, K), 1u);
  EXPECT_EQ(K.Key.ScanCode, SCAN_ESC);
  // The first two bytes of a three-byte character: both are consumed and give the replacement
  // character, so the decoder still moves on.
  EXPECT_EQ(platform::DecodeTerminalKey(reinterpret_cast<const uint8_t *>("\xe2\x94"), 2, true, K),
            2u);
  EXPECT_EQ(K.Key.UnicodeChar, 0xFFFD);
}

// A letter held with Ctrl keeps its low five bits: 'c' is 0x63 and gives 0x03, 'S' is 0x53 and
// gives 0x13. Either Ctrl key and either letter case will do.
TEST(KeyDecoder, SimpleInputSeesCtrlLettersAsControlCharacters) {
  EFI_KEY_DATA K{{SCAN_NULL, u'c'}, {V | EFI_RIGHT_CONTROL_PRESSED, 0}};
  EXPECT_EQ(platform::SimpleKeyOf(K).UnicodeChar, 0x03);
  K.Key.UnicodeChar = u'S';
  EXPECT_EQ(platform::SimpleKeyOf(K).UnicodeChar, 0x13);
  // Alt without Ctrl leaves the character alone.
  K.KeyState.KeyShiftState = V | EFI_LEFT_ALT_PRESSED;
  EXPECT_EQ(platform::SimpleKeyOf(K).UnicodeChar, u'S');
}

TEST(KeyScript, LinesGiveKeysWithShiftState) {
  // Keys and Shifts run in parallel and must be equally long, as one index reads both. The lines
  // are C++ literals, so \\n here is the script's own \n escape, which gives Enter. In "Ctrl++ +
  // U+00E9" the first plus joins, the second is the key, and the plus standing alone is a key
  // again.
  struct Case {
    const char *Line;
    std::vector<std::pair<UINT16, CHAR16>> Keys;
    std::vector<UINT32> Shifts;
  } Cases[] = {
      {"\"hi\\n\"", {{0, u'h'}, {0, u'i'}, {0, CHAR_CARRIAGE_RETURN}}, {V, V, V}},
      {"Ctrl+c", {{0, u'c'}}, {V | EFI_LEFT_CONTROL_PRESSED}},
      {"ctrl+alt+Delete",
       {{SCAN_DELETE, 0}},
       {V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED}},
      {"RCtrl+s Shift+F5",
       {{0, u's'}, {SCAN_F5, 0}},
       {V | EFI_RIGHT_CONTROL_PRESSED, V | EFI_LEFT_SHIFT_PRESSED}},
      {"Ctrl++ + U+00E9", {{0, u'+'}, {0, u'+'}, {0, 0xE9}}, {V | EFI_LEFT_CONTROL_PRESSED, V, V}},
      {"\"a b\\\"\\\\\\e\\x41\\u2500\"",
       {{0, u'a'},
        {0, u' '},
        {0, u'b'},
        {0, u'"'},
        {0, u'\\'},
        {SCAN_ESC, 0},
        {0, u'A'},
        {0, 0x2500}},
       {V, V, V, V, V, V, V, V}},
      {"  # a comment", {}, {}},
      {"Esc PageDown Enter",
       {{SCAN_ESC, 0}, {SCAN_PAGE_DOWN, 0}, {0, CHAR_CARRIAGE_RETURN}},
       {V, V, V}},
  };
  for (const Case &C : Cases) {
    std::vector<platform::ScriptItem> Items;
    std::string Error;
    ASSERT_TRUE(platform::ParseKeyScriptLine(C.Line, Items, Error)) << C.Line << ": " << Error;
    // Stops the test on a wrong count, before the loop indexes the expected keys.
    ASSERT_EQ(Items.size(), C.Keys.size()) << C.Line;
    for (size_t I = 0; I < Items.size(); ++I) {
      EXPECT_EQ(Items[I].Key.Key.ScanCode, C.Keys[I].first) << C.Line << " #" << I;
      EXPECT_EQ(Items[I].Key.Key.UnicodeChar, C.Keys[I].second) << C.Line << " #" << I;
      EXPECT_EQ(Items[I].Key.KeyState.KeyShiftState, C.Shifts[I]) << C.Line << " #" << I;
    }
  }
}

TEST(KeyScript, BadLinesSayWhatIsWrongAndAddNothing) {
  // The messages are compared word for word, so a change of wording in the parser has to be made
  // here too. "ab" is an error because text of more than one character needs quotes.
  struct Case {
    const char *Line;
    const char *Error;
  } Cases[] = {
      {"F13", "unknown key 'F13'"},
      {"Hyper+x", "unknown modifier 'Hyper'"},
      {"a \"open", "text without its closing quote"},
      {"\"\\q\"", "unknown escape \\q"},
      {"\"\\x4\"", "bad \\x escape"},
      {"ab", "unknown key 'ab'"},
      {"wait", "wait needs a number of seconds"},
      {"a wait x", "wait needs a number of seconds"},
      {"pointer:5", "pointer item without its two movements"},
      {"pointer:5,x", "bad pointer movement 'x'"},
      {"pointer:,1", "bad pointer movement ''"},
      {"pointer:1,2,middle", "unknown pointer button 'middle'"},
  };
  for (const Case &C : Cases) {
    std::vector<platform::ScriptItem> Items;
    std::string Error;
    EXPECT_FALSE(platform::ParseKeyScriptLine(C.Line, Items, Error)) << C.Line;
    EXPECT_EQ(Error, C.Error) << C.Line;
    // Holds even where good items come before the bad one: in "a wait x" the a is not kept.
    EXPECT_TRUE(Items.empty()) << C.Line;
  }
}

TEST(KeyScript, ScreenItemKeepsItsPlace) {
  std::vector<platform::ScriptItem> Items;
  std::string Error;
  ASSERT_TRUE(platform::ParseKeyScriptLine("a screen b", Items, Error));
  ASSERT_EQ(Items.size(), 3u);
  // The screen item sits between the two keys, so a dump shows the screen after a and before b.
  EXPECT_EQ(Items[1].What, platform::ScriptItem::Kind::DumpScreen);
}

TEST(KeyScript, WaitItemTakesItsSeconds) {
  std::vector<platform::ScriptItem> Items;
  std::string Error;
  ASSERT_TRUE(platform::ParseKeyScriptLine("a wait 12 b", Items, Error)) << Error;
  // Four words make three items, because wait takes the number after it.
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(Items[1].What, platform::ScriptItem::Kind::Wait);
  EXPECT_EQ(Items[1].Seconds, 12u);
  EXPECT_EQ(Items[2].Key.Key.UnicodeChar, u'b');
}

TEST(KeyScript, PointerItemsCarryMovementAndButtons) {
  std::vector<platform::ScriptItem> Items;
  std::string Error;
  // A movement may be negative, button names are accepted in either case, and an item with no
  // movement can still carry buttons.
  ASSERT_TRUE(platform::ParseKeyScriptLine("pointer:-3,40 pointer:0,0,LEFT,right a", Items, Error))
      << Error;
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(Items[0].What, platform::ScriptItem::Kind::Pointer);
  EXPECT_EQ(Items[0].PointerX, -3);
  EXPECT_EQ(Items[0].PointerY, 40);
  // Buttons that are not named are up.
  EXPECT_FALSE(Items[0].LeftButton);
  EXPECT_TRUE(Items[1].LeftButton);
  EXPECT_TRUE(Items[1].RightButton);
  EXPECT_EQ(Items[2].What, platform::ScriptItem::Kind::Key);
}

} // namespace

namespace platform::console {
namespace {

// A wait is woken only by input that is new: typed bytes once, never the end of the input nor
// keys nobody has read yet (either would keep a virtual clock from moving).
TEST(StreamKeys, WaitWakesOnlyForNewInput) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  // Reads from the pipe's read end, so the test decides exactly when input appears and when it
  // ends.
  StreamKeys Keys(Pipe[0]);
  // The pipe is open but empty, so the wait runs out.
  EXPECT_FALSE(Keys.Wait(1000000));
  ASSERT_EQ(write(Pipe[1], "ab", 2), 2);
  EXPECT_TRUE(Keys.Wait(1000000));
  // Both bytes are still unread, but the wait above has already reported them.
  EXPECT_FALSE(Keys.Wait(1000000)) << "the same keys, still unread";
  // Closing the write end makes the read end readable for good, which a plain readiness check
  // would take for input.
  close(Pipe[1]);
  EXPECT_FALSE(Keys.Wait(1000000)) << "the end of the input";
  EFI_KEY_DATA Key{};
  // The waits and the end of the input lost nothing: both keys come out in order, and then there
  // are no more.
  ASSERT_TRUE(Keys.Next(Key));
  EXPECT_EQ(Key.Key.UnicodeChar, u'a');
  ASSERT_TRUE(Keys.Next(Key));
  EXPECT_EQ(Key.Key.UnicodeChar, u'b');
  EXPECT_FALSE(Keys.Next(Key));
  EXPECT_FALSE(Keys.Wait(1000000));
  close(Pipe[0]);
}

} // namespace
} // namespace platform::console
