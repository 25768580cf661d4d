// The console's key sources.
#include "platform/console/KeySources.h"

#include "platform/console/KeyDecoder.h"
#include "platform/core/Clock.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace platform::console {
namespace {

// How long a lone ESC waits for the rest of a sequence.
constexpr uint64_t kEscapeWaitNs = 50000000;
// The longest an idle wait blocks, so that timers on the host clock stay on time.
constexpr uint64_t kMaxWaitNs = 10000000;

uint64_t MonotonicNs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return uint64_t(T.tv_sec) * 1000000000ULL + uint64_t(T.tv_nsec);
}

} // namespace

void StreamKeys::ReadAvailable() {
  while (!Ended) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 0) <= 0 || !(P.revents & (POLLIN | POLLHUP | POLLERR))) {
      return;
    }
    char Buf[256];
    ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N <= 0) {
      Ended = true; // end of a pipe: whatever is pending is all there is
      return;
    }
    Pending.append(Buf, size_t(N));
    LastByteNs = MonotonicNs();
  }
}

bool StreamKeys::Next(EFI_KEY_DATA &Key) {
  ReadAvailable();
  while (!Pending.empty()) {
    bool Final = Ended || MonotonicNs() - LastByteNs >= kEscapeWaitNs;
    size_t Used = DecodeTerminalKey(reinterpret_cast<const uint8_t *>(Pending.data()),
                                    Pending.size(), Final, Key);
    if (Used == 0) {
      return false; // the rest of a sequence may still come
    }
    Pending.erase(0, Used);
    if (Key.Key.ScanCode != SCAN_NULL || Key.Key.UnicodeChar != CHAR_NULL) {
      return true;
    }
  }
  return false;
}

// Woken only by something new: bytes that arrived, or a lone ESC whose wait for the rest of a
// sequence just ran out. Input at its end, or keys nobody reads, wake nothing, so a wait on the
// virtual clock moves on instead of spinning.
bool StreamKeys::Wait(uint64_t Ns) {
  if (Ended) {
    return false;
  }
  uint64_t Limit = Ns < kMaxWaitNs ? Ns : kMaxWaitNs;
  if (!Pending.empty()) {
    Limit = Limit < kEscapeWaitNs / 5 ? Limit : kEscapeWaitNs / 5;
  }
  pollfd P{Fd, POLLIN, 0};
  if (poll(&P, 1, int(Limit / 1000000)) > 0) {
    size_t Before = Pending.size();
    ReadAvailable();
    if (Pending.size() > Before) {
      EscapeTimedOut = false;
      return true;
    }
  }
  if (!Pending.empty() && !EscapeTimedOut && MonotonicNs() - LastByteNs >= kEscapeWaitNs) {
    EscapeTimedOut = true;
    return true;
  }
  return false;
}

bool ScriptKeys::NextOnTick(EFI_KEY_DATA &Key) {
  ScriptItem Item;
  return Script.Peek(Item) && Item.What == ScriptItem::Kind::Key && Next(Key);
}

bool ScriptKeys::Next(EFI_KEY_DATA &Key) {
  ScriptItem Item;
  for (;;) {
    if (State.PointerPending || State.PointerHeld) {
      return false;
    }
    if (Waiting) {
      if (Now() < WaitUntilNs) {
        return false;
      }
      Waiting = false;
    }
    if (!Script.Next(Item)) {
      return false;
    }
    if (Item.What == ScriptItem::Kind::DumpScreen) {
      DumpScreen();
      continue;
    }
    if (Item.What == ScriptItem::Kind::Wait) {
      Waiting = true;
      WaitUntilNs = Now() + Item.Seconds * 1000000000ULL;
      continue;
    }
    if (Item.What == ScriptItem::Kind::Pointer) {
      State.PointerState = {
          .RelativeMovementX = Item.PointerX,
          .RelativeMovementY = Item.PointerY,
          .RelativeMovementZ = 0,
          .LeftButton = Item.LeftButton,
          .RightButton = Item.RightButton,
      };
      State.PointerPending = true;
      return false;
    }
    Key = Item.Key;
    return true;
  }
}

} // namespace platform::console
