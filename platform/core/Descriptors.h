// File descriptors the platform's waits also watch (the network links' sockets): CheckEvent
// looks at them, and WaitForEvent's idle wait and Stall sleep in poll() on them, so data is
// handled when it arrives rather than at the next timer tick.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// OnReadable runs (at the caller's TPL, from inside a wait or a check) whenever Fd has data; it
// must read what is there, or the waits stop sleeping. Watching Fd again replaces the handler.
void WatchDescriptor(int Fd, std::function<void()> OnReadable);
void UnwatchDescriptor(int Fd);

namespace core {

bool WatchingDescriptors();
// Waits up to TimeoutNs (0: only looks) for a watched descriptor to become readable and runs the
// handlers of the readable ones; true when one ran. Not re-entered from a handler.
bool PollDescriptors(uint64_t TimeoutNs);
void ResetDescriptors();

} // namespace core
} // namespace platform
