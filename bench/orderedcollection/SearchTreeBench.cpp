// Prints the insert, lookup and remove throughput of the search tree relative to std::map, both
// over the same one million random keys in the same order, measured in one run. The tree's nodes
// come from the hosted platform's pool, as they would in an image. Each figure is the best of three
// rounds. Usage: bench_orderedcollection [KEYS] (default one million).
#include "commonlib/orderedcollection/SearchTree.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace {

// Keys are drawn, made unique and shuffled once, then each round runs the tree and the map through
// the same three timed phases: insert in Keys order, look up in Order, remove in Order. The lookup
// phase saves its nodes or iterators in Found, and the remove phase uses these up without
// searching again. Both containers hold pointers into Keys, so that vector must not change or
// reallocate while a round runs.
INTN EFIAPI CompareEntries(const VOID *A, const VOID *B) {
  UINT64 Left = *static_cast<const UINT64 *>(A);
  UINT64 Right = *static_cast<const UINT64 *>(B);
  // Compared rather than subtracted, as a 64-bit difference can show the wrong sign: 0 - (2^63 +
  // 1) wraps to 2^63 - 1, which is positive.
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void Fail(const char *What) {
  std::fprintf(stderr, "bench_orderedcollection: %s\n", What);
  std::exit(1);
}

struct Timings {
  double Insert, Lookup, Remove;
};

Timings RunTree(const std::vector<UINT64> &Keys, const std::vector<UINT64> &Order) {
  // One function serves as both comparisons because stored entries and looked-up keys are alike
  // plain UINT64 values.
  SearchTree *Tree = CreateSearchTree(CompareEntries, CompareEntries);
  if (Tree == nullptr) {
    Fail("no tree");
  }
  Timings T{};
  auto Start = std::chrono::steady_clock::now();
  for (const UINT64 &Key : Keys) {
    if (InsertIntoSearchTree(Tree, nullptr, const_cast<UINT64 *>(&Key)) != EFI_SUCCESS) {
      Fail("insert failed");
    }
  }
  T.Insert = Seconds(Start);
  Start = std::chrono::steady_clock::now();
  // Allocated inside the timed phase, as in RunMap, so the cost falls on both sides.
  std::vector<SearchTreeNode *> Found(Order.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    Found[I] = FindInSearchTree(Tree, &Keys[Order[I]]);
  }
  T.Lookup = Seconds(Start);
  Start = std::chrono::steady_clock::now();
  for (SearchTreeNode *Node : Found) {
    RemoveFromSearchTree(Tree, Node, nullptr);
  }
  T.Remove = Seconds(Start);
  // An empty root shows that every inserted key was found and removed.
  if (Tree->Root != nullptr) {
    Fail("tree not empty");
  }
  DestroySearchTree(Tree);
  return T;
}

Timings RunMap(const std::vector<UINT64> &Keys, const std::vector<UINT64> &Order) {
  std::map<UINT64, const UINT64 *> Map;
  Timings T{};
  auto Start = std::chrono::steady_clock::now();
  for (const UINT64 &Key : Keys) {
    // A false second means the key was already present, which the deduplication in main rules out.
    if (!Map.emplace(Key, &Key).second) {
      Fail("map insert failed");
    }
  }
  T.Insert = Seconds(Start);
  Start = std::chrono::steady_clock::now();
  std::vector<std::map<UINT64, const UINT64 *>::iterator> Found(Order.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    Found[I] = Map.find(Keys[Order[I]]);
  }
  T.Lookup = Seconds(Start);
  Start = std::chrono::steady_clock::now();
  for (auto It : Found) {
    // Erasing from a std::map invalidates only the erased iterator, so the rest of Found stays
    // usable.
    Map.erase(It);
  }
  T.Remove = Seconds(Start);
  return T;
}

} // namespace

int main(int Argc, char **Argv) {
  const size_t Count = Argc > 1 ? size_t(std::strtoull(Argv[1], nullptr, 10)) : 1000000;
  platform::PlatformConfig Config;
  Config.RamSize = uint64_t(1) << 30;
  // The platform and its service tables must be in place before RunTree first allocates from the
  // pool.
  platform::Platform &P = platform::CreatePlatform(Config);
  CaptureServiceTables(nullptr, &P.SystemTable);

  std::mt19937_64 Random(20261226);
  std::vector<UINT64> Keys(Count);
  for (auto &Key : Keys) {
    Key = Random();
  }
  std::sort(Keys.begin(), Keys.end());
  // Unique drops only adjacent duplicates, hence the sort before it and the new shuffle after it.
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  std::shuffle(Keys.begin(), Keys.end(), Random);
  std::vector<UINT64> Order(Keys.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    Order[I] = I;
  }
  // A permutation of the indices visits each key exactly once, so no node is removed twice.
  std::shuffle(Order.begin(), Order.end(), Random);

  // The best of three interleaved rounds, so that both see the same machine.
  Timings Tree{1e9, 1e9, 1e9};
  Timings Map{1e9, 1e9, 1e9};
  auto Best = [](Timings &B, const Timings &T) {
    // Each phase keeps its own minimum, so the three figures may stem from different rounds.
    B = {std::min(B.Insert, T.Insert), std::min(B.Lookup, T.Lookup), std::min(B.Remove, T.Remove)};
  };
  for (int Round = 0; Round < 3; ++Round) {
    Best(Tree, RunTree(Keys, Order));
    Best(Map, RunMap(Keys, Order));
  }
  std::printf("search tree vs std::map, %zu random 64-bit keys (ms: tree / map, throughput "
              "relative to std::map)\n",
              Keys.size());
  // With equal key counts the throughput ratio is the inverse time ratio: map 200 ms over tree 250
  // ms prints 0.80.
  std::printf("  insert %8.1f / %8.1f  %.2f\n", Tree.Insert * 1e3, Map.Insert * 1e3,
              Map.Insert / Tree.Insert);
  std::printf("  lookup %8.1f / %8.1f  %.2f\n", Tree.Lookup * 1e3, Map.Lookup * 1e3,
              Map.Lookup / Tree.Lookup);
  std::printf("  remove %8.1f / %8.1f  %.2f\n", Tree.Remove * 1e3, Map.Remove * 1e3,
              Map.Remove / Tree.Remove);
  return 0;
}
