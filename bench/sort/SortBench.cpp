// Prints the throughput of the library's quick sort relative to std::sort, both sorting the
// same 100,000 random 64-bit keys through a comparison function, measured in one run.
#include "commonlib/memory/Sort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

INTN EFIAPI CompareKeys(const VOID *A, const VOID *B) {
  UINT64 Left = *static_cast<const UINT64 *>(A);
  UINT64 Right = *static_cast<const UINT64 *>(B);
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

// Best of several rounds, in seconds; each round sorts a fresh copy of Input.
template <typename SortFn> double BestSeconds(const std::vector<UINT64> &Input, SortFn Sort) {
  double Best = 1e9;
  for (int Round = 0; Round < 7; ++Round) {
    std::vector<UINT64> Work = Input;
    auto Start = std::chrono::steady_clock::now();
    Sort(Work);
    auto Stop = std::chrono::steady_clock::now();
    if (!std::is_sorted(Work.begin(), Work.end())) {
      std::fprintf(stderr, "bench_sort: result not sorted\n");
      std::exit(1);
    }
    Best = std::min(Best, std::chrono::duration<double>(Stop - Start).count());
  }
  return Best;
}

} // namespace

int main() {
  const size_t Count = 100000;
  std::mt19937_64 Random(20261226);
  std::vector<UINT64> Input(Count);
  for (auto &Key : Input) {
    Key = Random();
  }
  double Ours = BestSeconds(Input, [](std::vector<UINT64> &Work) {
    UINT64 Scratch;
    SortArrayWithScratch(Work.data(), Work.size(), sizeof(UINT64), CompareKeys, &Scratch);
  });
  double Peer =
      BestSeconds(Input, [](std::vector<UINT64> &Work) { std::sort(Work.begin(), Work.end()); });
  std::printf("sort of %zu random 64-bit keys: SortArrayWithScratch %.2f ms, std::sort %.2f ms\n",
              Count, Ours * 1e3, Peer * 1e3);
  std::printf("throughput relative to std::sort: %.2f\n", Peer / Ours);
  return 0;
}
