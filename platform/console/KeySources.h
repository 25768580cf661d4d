// The console's key sources: a terminal or pipe on standard input, and a key script.
#pragma once

#include "platform/console/ConsoleInternal.h"
#include "platform/console/KeyScript.h"

#include <functional>

namespace platform::console {

// Keys decoded from the bytes on a file descriptor. A lone ESC becomes the Esc key once no
// further byte has come for a moment, since the same byte also starts the escape sequences.
class StreamKeys : public KeySource {
public:
  explicit StreamKeys(int Fd) : Fd(Fd) {}
  bool Next(EFI_KEY_DATA &Key) override;
  bool Wait(uint64_t Ns) override;

private:
  void ReadAvailable();
  int Fd;
  bool Ended = false;
  bool EscapeTimedOut = false; // the pending bytes' escape wait has been reported
  std::string Pending;
  uint64_t LastByteNs = 0;
};

// Keys pressed by a key script, one at a time as the image reads them; the script's screen
// items call DumpScreen, a wait item holds the next key back until its time has passed, and its
// pointer items become State's pending pointer state, which holds the script until the image has
// read it.
class ScriptKeys : public KeySource {
public:
  ScriptKeys(KeyScript &Script, std::function<void()> DumpScreen, ConsoleState &State)
      : Script(Script), DumpScreen(std::move(DumpScreen)), State(State) {}
  bool Next(EFI_KEY_DATA &Key) override;
  // A screen dump waits for the image to read: a tick never takes one.
  bool NextOnTick(EFI_KEY_DATA &Key) override;
  bool Paced() const override { return true; }

private:
  KeyScript &Script;
  std::function<void()> DumpScreen;
  bool Waiting = false;
  uint64_t WaitUntilNs = 0; // of a wait item, on the platform clock
  ConsoleState &State;
};

} // namespace platform::console
