// Key scripts of the scripted console.
#include "platform/console/KeyScript.h"

#include "platform/core/HexDigit.h"
#include "platform/core/Utf.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Turns script text into a queue of items and hands them out one at a time. Open reads a regular
// file whole, or keeps a pipe's descriptor from which ReadMore later takes the lines completed so
// far. Both routes go through ParseText, which splits and counts lines, and ParseKeyScriptLine,
// which picks a parser for each item. Items only grows, and Position marks the next one to take,
// which Peek shows and Next moves past.
struct Name {
  const char *Text;
  UINT16 Scan;
  CHAR16 Char;
};

constexpr Name kKeyNames[] = {
    {"Enter", SCAN_NULL, CHAR_CARRIAGE_RETURN},
    {"Esc", SCAN_ESC, 0},
    {"Escape", SCAN_ESC, 0},
    {"Tab", SCAN_NULL, CHAR_TAB},
    {"Backspace", SCAN_NULL, CHAR_BACKSPACE},
    {"Space", SCAN_NULL, u' '},
    {"Up", SCAN_UP, 0},
    {"Down", SCAN_DOWN, 0},
    {"Left", SCAN_LEFT, 0},
    {"Right", SCAN_RIGHT, 0},
    {"Home", SCAN_HOME, 0},
    {"End", SCAN_END, 0},
    {"Insert", SCAN_INSERT, 0},
    {"Delete", SCAN_DELETE, 0},
    {"PageUp", SCAN_PAGE_UP, 0},
    {"PageDown", SCAN_PAGE_DOWN, 0},
    {"Pause", SCAN_PAUSE, 0},
    {"F1", SCAN_F1, 0},
    {"F2", SCAN_F2, 0},
    {"F3", SCAN_F3, 0},
    {"F4", SCAN_F4, 0},
    {"F5", SCAN_F5, 0},
    {"F6", SCAN_F6, 0},
    {"F7", SCAN_F7, 0},
    {"F8", SCAN_F8, 0},
    {"F9", SCAN_F9, 0},
    {"F10", SCAN_F10, 0},
    {"F11", SCAN_F11, 0},
    {"F12", SCAN_F12, 0},
};

struct Modifier {
  const char *Text;
  UINT32 Bit;
};

constexpr Modifier kModifiers[] = {
    {"Shift", EFI_LEFT_SHIFT_PRESSED},   {"LShift", EFI_LEFT_SHIFT_PRESSED},
    {"RShift", EFI_RIGHT_SHIFT_PRESSED}, {"Ctrl", EFI_LEFT_CONTROL_PRESSED},
    {"LCtrl", EFI_LEFT_CONTROL_PRESSED}, {"RCtrl", EFI_RIGHT_CONTROL_PRESSED},
    {"Alt", EFI_LEFT_ALT_PRESSED},       {"LAlt", EFI_LEFT_ALT_PRESSED},
    {"RAlt", EFI_RIGHT_ALT_PRESSED},     {"Logo", EFI_LEFT_LOGO_PRESSED},
    {"LLogo", EFI_LEFT_LOGO_PRESSED},    {"RLogo", EFI_RIGHT_LOGO_PRESSED},
    {"Menu", EFI_MENU_KEY_PRESSED},      {"SysReq", EFI_SYS_REQ_PRESSED},
};

// EFI_SHIFT_STATE_VALID is set even without a modifier, since SimpleKeyOf heeds the Ctrl bits only
// when it is there.
ScriptItem KeyItem(UINT16 Scan, CHAR16 Char, UINT32 Shift = 0) {
  ScriptItem I;
  I.Key.Key.ScanCode = Scan;
  I.Key.Key.UnicodeChar = Char;
  I.Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shift;
  return I;
}

// The limit of four digits keeps the value within a CHAR16, so callers can cast it without loss:
// 20AC gives 0x20AC, and five digits are refused. Value may be left half built when the result is
// false.
bool ParseHex(const std::string &Digits, uint32_t &Value) {
  if (Digits.empty() || Digits.size() > 4) {
    return false;
  }
  Value = 0;
  for (char C : Digits) {
    int D = HexDigit(C);
    if (D < 0) {
      return false;
    }
    Value = Value * 16 + uint32_t(D);
  }
  return true;
}

bool ParseKey(const std::string &Token, ScriptItem &Item, std::string &Error) {
  UINT32 Shift = 0;
  std::string Rest = Token;
  // Modifiers come first, each followed by '+'; the key itself may be '+'.
  for (;;) {
    size_t Plus = Rest.find('+');
    uint32_t Code;
    // The loop ends when the rest can only be the key: no '+', a '+' in front or at the very end,
    // or a U+ code. Ctrl++ loses "Ctrl+" and leaves "+", where Plus is 0. U+0041 stays whole
    // because its digits parse; without that test U would be looked up as a modifier.
    if (Plus == std::string::npos || Plus == 0 || Plus + 1 == Rest.size() ||
        ((Rest[0] == 'U' || Rest[0] == 'u') && Plus == 1 && ParseHex(Rest.substr(2), Code))) {
      break;
    }
    std::string Mod = Rest.substr(0, Plus);
    const Modifier *Found = nullptr;
    for (const Modifier &M : kModifiers) {
      if (strcasecmp(M.Text, Mod.c_str()) == 0) {
        Found = &M;
      }
    }
    if (Found == nullptr) {
      Error = "unknown modifier '" + Mod + "'";
      return false;
    }
    Shift |= Found->Bit;
    Rest = Rest.substr(Plus + 1);
  }
  for (const Name &N : kKeyNames) {
    if (strcasecmp(N.Text, Rest.c_str()) == 0) {
      Item = KeyItem(N.Scan, N.Char, Shift);
      return true;
    }
  }
  uint32_t Code;
  if ((Rest.rfind("U+", 0) == 0 || Rest.rfind("u+", 0) == 0) && ParseHex(Rest.substr(2), Code)) {
    Item = KeyItem(SCAN_NULL, CHAR16(Code), Shift);
    return true;
  }
  // The rest must now be exactly one UCS-2 unit. 0xFFFD is refused here, so as a single key it has
  // to be written U+FFFD, which the branch above takes.
  std::u16string Wide = Ucs2FromUtf8(Rest);
  if (Wide.size() == 1 && Wide[0] != 0xFFFD) {
    Item = KeyItem(SCAN_NULL, Wide[0], Shift);
    return true;
  }
  Error = "unknown key '" + Rest + "'";
  return false;
}

// Quoted text starting at Line[At] == '"'; At ends past the closing quote.
bool ParseQuoted(const std::string &Line, size_t &At, std::vector<ScriptItem> &Items,
                 std::string &Error) {
  std::string Plain; // UTF-8 run not yet turned into keys
  // Bytes are collected and converted together because a UTF-8 character can span several of them.
  // Each escape flushes first, so that the keys stay in typed order.
  auto FlushPlain = [&] {
    for (char16_t C : Ucs2FromUtf8(Plain)) {
      Items.push_back(KeyItem(SCAN_NULL, C));
    }
    Plain.clear();
  };
  for (++At; At < Line.size(); ++At) {
    char C = Line[At];
    if (C == '"') {
      FlushPlain();
      ++At;
      return true;
    }
    if (C != '\\') {
      Plain += C;
      continue;
    }
    FlushPlain();
    if (++At >= Line.size()) {
      break;
    }
    char E = Line[At];
    uint32_t Code;
    switch (E) {
    case 'n':
    case 'r':
      Items.push_back(KeyItem(SCAN_NULL, CHAR_CARRIAGE_RETURN));
      break;
    case 't':
      Items.push_back(KeyItem(SCAN_NULL, CHAR_TAB));
      break;
    case 'b':
      Items.push_back(KeyItem(SCAN_NULL, CHAR_BACKSPACE));
      break;
    case 'e':
      Items.push_back(KeyItem(SCAN_ESC, 0));
      break;
    case '"':
    case '\\':
      Items.push_back(KeyItem(SCAN_NULL, CHAR16(E)));
      break;
    case 'x':
    case 'u': {
      size_t Digits = E == 'x' ? 2 : 4;
      // Near the end of the line substr gives fewer characters, so the length is checked as well
      // as the digits. At then moves onto the last digit, and the loop's own ++At steps past it.
      std::string Hex = Line.substr(At + 1, Digits);
      if (Hex.size() != Digits || !ParseHex(Hex, Code)) {
        Error = std::string("bad \\") + E + " escape";
        return false;
      }
      Items.push_back(KeyItem(SCAN_NULL, CHAR16(Code)));
      At += Digits;
      break;
    }
    default:
      Error = std::string("unknown escape \\") + E;
      return false;
    }
  }
  Error = "text without its closing quote";
  return false;
}

// "DX,DY[,left][,right]" of a pointer item.
bool ParsePointer(const std::string &Text, ScriptItem &Item, std::string &Error) {
  Item.What = ScriptItem::Kind::Pointer;
  std::vector<std::string> Fields;
  // "3,-4,left" splits into 3, -4 and left. Empty fields are kept and refused further down, so a
  // trailing comma is an error.
  for (size_t Start = 0;;) {
    size_t Comma = Text.find(',', Start);
    Fields.push_back(Text.substr(Start, Comma == std::string::npos ? Comma : Comma - Start));
    if (Comma == std::string::npos) {
      break;
    }
    Start = Comma + 1;
  }
  if (Fields.size() < 2) {
    Error = "pointer item without its two movements";
    return false;
  }
  for (size_t I = 0; I < 2; ++I) {
    char *End = nullptr;
    // strtol reports overflow through errno, so it is cleared first. An empty field needs its own
    // test, because End then points at a terminating zero just as it does after a good number.
    errno = 0;
    long Value = std::strtol(Fields[I].c_str(), &End, 10);
    if (Fields[I].empty() || *End != '\0' || errno != 0 || Value < INT32_MIN || Value > INT32_MAX) {
      Error = "bad pointer movement '" + Fields[I] + "'";
      return false;
    }
    (I == 0 ? Item.PointerX : Item.PointerY) = INT32(Value);
  }
  for (size_t I = 2; I < Fields.size(); ++I) {
    if (strcasecmp(Fields[I].c_str(), "left") == 0) {
      Item.LeftButton = true;
    } else if (strcasecmp(Fields[I].c_str(), "right") == 0) {
      Item.RightButton = true;
    } else {
      Error = "unknown pointer button '" + Fields[I] + "'";
      return false;
    }
  }
  return true;
}

} // namespace

// Items are gathered in Parsed and reach the caller only when the whole line is good, so a refused
// line presses none of its keys. A '\r' counts as a blank, which lets CR LF line ends through.
bool ParseKeyScriptLine(const std::string &Line, std::vector<ScriptItem> &Items,
                        std::string &Error) {
  size_t At = Line.find_first_not_of(" \t\r");
  if (At == std::string::npos || Line[At] == '#') {
    return true;
  }
  std::vector<ScriptItem> Parsed;
  while (At < Line.size()) {
    if (Line[At] == ' ' || Line[At] == '\t' || Line[At] == '\r') {
      ++At;
      continue;
    }
    if (Line[At] == '"') {
      if (!ParseQuoted(Line, At, Parsed, Error)) {
        return false;
      }
      continue;
    }
    size_t End = Line.find_first_of(" \t\r", At);
    std::string Token = Line.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? Line.size() : End;
    // Unlike key names, the words wait, screen and pointer: are matched in lower case only; "Wait"
    // falls through to ParseKey and is refused there.
    if (Token == "wait") {
      size_t From = Line.find_first_not_of(" \t\r", At);
      size_t To = From == std::string::npos ? std::string::npos : Line.find_first_of(" \t\r", From);
      std::string Count =
          From == std::string::npos
              ? ""
              : Line.substr(From, To == std::string::npos ? std::string::npos : To - From);
      // At most nine digits are taken, so stoull cannot throw and the time still fits 64 bits when
      // ScriptKeys turns it into nanoseconds: 999999999 seconds is just under 10^18.
      if (Count.empty() || Count.size() > 9 ||
          Count.find_first_not_of("0123456789") != std::string::npos) {
        Error = "wait needs a number of seconds";
        return false;
      }
      ScriptItem Wait;
      Wait.What = ScriptItem::Kind::Wait;
      Wait.Seconds = std::stoull(Count);
      Parsed.push_back(Wait);
      At = To == std::string::npos ? Line.size() : To;
      continue;
    }
    if (Token.rfind("pointer:", 0) == 0) {
      ScriptItem Move;
      if (!ParsePointer(Token.substr(8), Move, Error)) {
        return false;
      }
      Parsed.push_back(Move);
      continue;
    }
    if (Token == "screen") {
      ScriptItem Dump;
      Dump.What = ScriptItem::Kind::DumpScreen;
      Parsed.push_back(Dump);
      continue;
    }
    ScriptItem Key;
    if (!ParseKey(Token, Key, Error)) {
      return false;
    }
    Parsed.push_back(Key);
  }
  Items.insert(Items.end(), Parsed.begin(), Parsed.end());
  return true;
}

KeyScript::~KeyScript() {
  if (Fd >= 0) {
    close(Fd);
  }
}

// LineNumber is a member so that the numbering carries on from one piece of a pipe to the next.
// Without ReportOnly the first bad line ends the parse, though the items of earlier lines stay in
// Items; with it the result is true whatever the lines hold.
bool KeyScript::ParseText(const std::string &Text, bool ReportOnly, std::string &Error) {
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    std::string Line =
        Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    Start = End == std::string::npos ? Text.size() : End + 1;
    ++LineNumber;
    std::string Why;
    if (!ParseKeyScriptLine(Line, Items, Why)) {
      Error = Path_ + ":" + std::to_string(LineNumber) + ": " + Why;
      if (!ReportOnly) {
        return false;
      }
      std::fprintf(stderr, "fwrun: %s (line skipped)\n", Error.c_str());
    }
  }
  return true;
}

bool KeyScript::Open(const std::string &Path, std::string &Error) {
  Path_ = Path;
  // O_NONBLOCK lets the open of a FIFO return before any writer has opened it, and keeps later
  // reads from stalling the console.
  Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    Error = "--keys '" + Path + "': " + std::strerror(errno);
    return false;
  }
  struct stat S {};
  fstat(Fd, &S);
  IsPipe = !S_ISREG(S.st_mode);
  if (IsPipe) {
    return true;
  }
  std::string Text;
  char Buf[4096];
  ssize_t N;
  while ((N = read(Fd, Buf, sizeof Buf)) > 0) {
    Text.append(Buf, size_t(N));
  }
  close(Fd);
  Fd = -1;
  return ParseText(Text, false, Error);
}

void KeyScript::ReadMore() {
  if (Fd < 0) {
    return;
  }
  pollfd P{Fd, POLLIN, 0};
  if (poll(&P, 1, 0) <= 0 || !(P.revents & (POLLIN | POLLHUP))) {
    return;
  }
  char Buf[4096];
  ssize_t N = read(Fd, Buf, sizeof Buf);
  if (N <= 0) {
    return; // no writer at the moment; one may still come
  }
  Partial.append(Buf, size_t(N));
  // Text up to the last newline is parsed and the rest waits in Partial. If "Up", a newline and
  // "Do" arrive, Up becomes an item and "Do" stays until "wn" and a newline follow.
  size_t LastNewline = Partial.rfind('\n');
  if (LastNewline == std::string::npos) {
    return;
  }
  std::string Complete = Partial.substr(0, LastNewline + 1);
  Partial.erase(0, LastNewline + 1);
  std::string Ignored;
  ParseText(Complete, true, Ignored);
}

bool KeyScript::Next(ScriptItem &Item) {
  if (!Peek(Item)) {
    return false;
  }
  ++Position;
  return true;
}

// The pipe is read only once the parsed items are used up, and at most once a call. Position
// stays, so repeated calls give the same item until Next is called.
bool KeyScript::Peek(ScriptItem &Item) {
  if (Position == Items.size() && IsPipe) {
    ReadMore();
  }
  if (Position == Items.size()) {
    return false;
  }
  Item = Items[Position];
  return true;
}

} // namespace platform
