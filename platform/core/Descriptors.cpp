// The watched descriptors and the poll() that waits on them.
#include "platform/core/Descriptors.h"

#include <poll.h>

#include <map>
#include <vector>

namespace platform {
namespace {

std::map<int, std::function<void()>> gWatched;
bool gPolling = false;

} // namespace

void WatchDescriptor(int Fd, std::function<void()> OnReadable) {
  gWatched[Fd] = std::move(OnReadable);
}

void UnwatchDescriptor(int Fd) {
  gWatched.erase(Fd);
}

namespace core {

bool WatchingDescriptors() {
  return !gWatched.empty();
}

bool PollDescriptors(uint64_t TimeoutNs) {
  if (gWatched.empty() || gPolling) {
    return false;
  }
  std::vector<pollfd> Fds;
  for (const auto &[Fd, Handler] : gWatched) {
    Fds.push_back({Fd, POLLIN, 0});
  }
  // poll() counts whole milliseconds; a shorter wait rounds up so that it still sleeps.
  int Ms = TimeoutNs == 0 ? 0 : int(std::min<uint64_t>((TimeoutNs + 999999) / 1000000, 1000));
  if (poll(Fds.data(), Fds.size(), Ms) <= 0) {
    return false;
  }
  gPolling = true;
  bool Ran = false;
  for (const pollfd &P : Fds) {
    auto It = gWatched.find(P.fd);
    if ((P.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && It != gWatched.end()) {
      std::function<void()> Handler = It->second; // the handler may unwatch itself
      Handler();
      Ran = true;
    }
  }
  gPolling = false;
  return Ran;
}

void ResetDescriptors() {
  gWatched.clear();
  gPolling = false;
}

} // namespace core
} // namespace platform
