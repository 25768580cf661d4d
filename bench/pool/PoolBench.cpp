// Prints how many AllocatePool/FreePool pairs the platform pool serves per second against
// malloc/free, measured in one run on the same sizes and the same order: pairs freed at once
// (as a shell command's scratch strings are) and a churn over a window of live blocks. The best of
// a few interleaved rounds counts, so that both see the same machine.
#include "platform/core/Memory.h"
#include "platform/startup/Startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sizes as a shell script line makes them: mostly short strings and argument arrays, a few
// line buffers.
constexpr size_t kSizes[] = {14, 6,  8,  12, 36, 40, 18, 16,  44,
                             32, 34, 42, 10, 22, 4,  48, 256, 1024};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

struct Pool {
  static void *Get(size_t Size) {
    VOID *At = nullptr;
    if (platform::AllocatePool(EfiBootServicesData, Size, &At) != EFI_SUCCESS) {
      std::fprintf(stderr, "bench_pool: AllocatePool failed\n");
      std::exit(1);
    }
    return At;
  }
  static void Put(void *At) {
    if (platform::FreePool(At) != EFI_SUCCESS) {
      std::fprintf(stderr, "bench_pool: FreePool failed\n");
      std::exit(1);
    }
  }
};

struct Malloc {
  static void *Get(size_t Size) {
    void *At = std::malloc(Size);
    if (At == nullptr) {
      std::exit(1);
    }
    return At;
  }
  static void Put(void *At) { std::free(At); }
};

// Each block is written once, as its owner would.
template <typename A> double Pairs(size_t Count) {
  Clock::time_point Start = Clock::now();
  for (size_t I = 0; I < Count; ++I) {
    size_t Size = kSizes[I % kSizeCount];
    auto *At = static_cast<volatile char *>(A::Get(Size));
    At[0] = char(I);
    A::Put(const_cast<char *>(At));
  }
  return double(Count) / std::chrono::duration<double>(Clock::now() - Start).count();
}

template <typename A> double Churn(size_t Count, const std::vector<uint32_t> &Picks) {
  std::vector<void *> Live(256);
  for (size_t I = 0; I < Live.size(); ++I) {
    Live[I] = A::Get(kSizes[I % kSizeCount]);
  }
  Clock::time_point Start = Clock::now();
  for (size_t I = 0; I < Count; ++I) {
    uint32_t Pick = Picks[I % Picks.size()];
    A::Put(Live[Pick % Live.size()]);
    auto *At = static_cast<volatile char *>(A::Get(kSizes[(Pick >> 8) % kSizeCount]));
    At[0] = char(I);
    Live[Pick % Live.size()] = const_cast<char *>(At);
  }
  double Rate = double(Count) / std::chrono::duration<double>(Clock::now() - Start).count();
  for (void *At : Live) {
    A::Put(At);
  }
  return Rate;
}

} // namespace

int main(int Argc, char **Argv) {
  size_t Count = Argc > 1 ? size_t(std::strtoull(Argv[1], nullptr, 10)) : 2000000;
  platform::PlatformConfig Config;
  Config.RamSize = uint64_t(1) << 30;
  platform::CreatePlatform(Config);
  std::mt19937 Random(20261227);
  std::vector<uint32_t> Picks(4096);
  for (uint32_t &P : Picks) {
    P = uint32_t(Random());
  }
  double Best[4] = {};
  for (int Round = 0; Round < 5; ++Round) {
    Best[0] = std::max(Best[0], Pairs<Pool>(Count));
    Best[1] = std::max(Best[1], Pairs<Malloc>(Count));
    Best[2] = std::max(Best[2], Churn<Pool>(Count, Picks));
    Best[3] = std::max(Best[3], Churn<Malloc>(Count, Picks));
  }
  std::printf("pool vs malloc, %zu pairs a round (million pairs/s: pool / malloc, ratio)\n", Count);
  std::printf("  alloc+free   %7.1f / %7.1f  %.2f\n", Best[0] / 1e6, Best[1] / 1e6,
              Best[0] / Best[1]);
  std::printf("  churn of 256 %7.1f / %7.1f  %.2f\n", Best[2] / 1e6, Best[3] / 1e6,
              Best[2] / Best[3]);
  return 0;
}
