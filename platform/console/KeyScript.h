// Key scripts of the scripted console: the keys a test presses, with their shift state, read from
// a file or a pipe.
//
// Format: one or more items per line, separated by blanks; blank lines and lines whose first
// non-blank character is '#' are ignored.
//   "text"      types each character of text. Escapes: \" \\ \n and \r (Enter), \t (Tab),
//               \b (Backspace), \e (Esc), \xHH and \uHHHH (that character).
//   KEY         one key, optionally after modifiers joined with '+': Ctrl+c, Ctrl+Alt+Delete,
//               Shift+F5, RCtrl+s. KEY is a single character, U+XXXX, or one of Enter Esc Tab
//               Backspace Space Up Down Left Right Home End Insert Delete PageUp PageDown F1..F12
//               Pause. Modifiers: Shift Ctrl Alt Logo (the left keys; LShift and so on say the
//               same), RShift RCtrl RAlt RLogo, Menu, SysReq. Names are case-insensitive.
//   screen      writes a dump of the screen to the screen file at this point.
//   wait N      presses nothing until the platform clock has run N more seconds (on the
//               virtual clock the time passes as the image waits).
//   pointer:DX,DY[,left][,right]
//               the simple pointer moves by DX and DY counts (signed) with those buttons
//               down; the script goes on when the image reads the pointer again after that
//               state, so a script that moves the pointer suits only images that poll it.
// Every key carries EFI_SHIFT_STATE_VALID and its modifiers; a typed character carries no
// modifier (an upper-case letter is just that character, as a keyboard reports it).
#pragma once

#include "uefi/protocol/SimpleText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ScriptItem {
  enum class Kind { Key, DumpScreen, Wait, Pointer };
  Kind What = Kind::Key;
  EFI_KEY_DATA Key{};
  uint64_t Seconds = 0;             // Wait
  INT32 PointerX = 0, PointerY = 0; // Pointer: the relative movement
  bool LeftButton = false, RightButton = false;
};

// Parses one line. Returns false with the reason in Error (the line number is the caller's).
bool ParseKeyScriptLine(const std::string &Line, std::vector<ScriptItem> &Items,
                        std::string &Error);

// A key script being read. A regular file is read and checked whole when opened; a pipe is read
// as its writer goes along (a bad line there is reported on standard error and skipped).
class KeyScript {
public:
  ~KeyScript();
  // False with the reason in Error when the file cannot be read or has a bad line.
  bool Open(const std::string &Path, std::string &Error);
  // Takes the next item; false when none is there (yet).
  bool Next(ScriptItem &Item);
  // The next item, left in place; false when none is there (yet).
  bool Peek(ScriptItem &Item);

private:
  bool ParseText(const std::string &Text, bool ReportOnly, std::string &Error);
  void ReadMore();

  int Fd = -1;
  bool IsPipe = false;
  std::string Partial; // an unfinished last line from the pipe
  size_t LineNumber = 0;
  std::string Path_;
  std::vector<ScriptItem> Items;
  size_t Position = 0;
};

} // namespace platform
