// Throughput of the format engine relative to the host's snprintf on one mixed set of formats,
// both measured in the same run. Prints the ratio (above 1: the engine is faster).
#include "commonlib/format/Format.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBuffer = 256;

// Each pass formats the same texts through both engines; the returned length keeps the work
// from being optimised away and checks that both produced the same amount.
template <bool Ours> size_t Pass(int Seed) {
  char Out[kBuffer];
  size_t Total = 0;
  int A = Seed;
  unsigned B = unsigned(Seed) * 2654435761u;
  long long C = -1234567890123LL - Seed;
  const char *Path = (Seed & 1) != 0 ? "\\EFI\\BOOT\\BOOTX64.EFI" : "fs0:\\startup.nsh";
  if constexpr (Ours) {
    Total += FormatNarrowToBuffer(Out, kBuffer, "%d items, %u free, %x flags\n", A, B, B >> 3);
    Total += FormatNarrowToBuffer(Out, kBuffer, "%-24a|%8a|", Path, "dir");
    Total += FormatNarrowToBuffer(Out, kBuffer, "%08X %016lX", B, C);
    Total += FormatNarrowToBuffer(Out, kBuffer, "%5d.%03d %c", A % 1000, A % 7, 'x');
    Total += FormatNarrowToBuffer(Out, kBuffer, "path: %a, size %lu bytes", Path, C * -3);
    Total += FormatNarrowToBuffer(Out, kBuffer, "%ld %-12ld %+ld", C, C / 7, -C);
  } else {
    Total += size_t(std::snprintf(Out, kBuffer, "%d items, %u free, %X flags\r\n", A, B, B >> 3));
    Total += size_t(std::snprintf(Out, kBuffer, "%-24s|%8s|", Path, "dir"));
    Total += size_t(std::snprintf(Out, kBuffer, "%08X %016llX", B, C));
    Total += size_t(std::snprintf(Out, kBuffer, "%5d.%03d %c", A % 1000, A % 7, 'x'));
    Total += size_t(std::snprintf(Out, kBuffer, "path: %s, size %llu bytes", Path, C * -3));
    Total += size_t(std::snprintf(Out, kBuffer, "%lld %-12lld %+lld", C, C / 7, -C));
  }
  return Total;
}

template <bool Ours> double Throughput(int Passes, size_t &Bytes) {
  auto Start = std::chrono::steady_clock::now();
  Bytes = 0;
  for (int I = 0; I < Passes; ++I) {
    Bytes += Pass<Ours>(I);
  }
  std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
  return double(Bytes) / Took.count();
}

} // namespace

int main() {
  constexpr int Passes = 60000;
  constexpr int Rounds = 10;
  size_t OurBytes = 0;
  size_t TheirBytes = 0;
  // The machine may be shared: measure in short interleaved rounds and keep the best of each,
  // so that both sides see the same conditions.
  double Ours = 0;
  double Theirs = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    double O = Throughput<true>(Passes, OurBytes);
    double T = Throughput<false>(Passes, TheirBytes);
    Ours = O > Ours ? O : Ours;
    Theirs = T > Theirs ? T : Theirs;
  }
  if (OurBytes != TheirBytes) {
    std::fprintf(stderr, "format_bench: the engines produced %zu and %zu bytes\n", OurBytes,
                 TheirBytes);
    return 1;
  }
  std::printf("format engine: %.1f MB/s, snprintf: %.1f MB/s, ratio %.2f (engine / snprintf)\n",
              Ours / 1e6, Theirs / 1e6, Ours / Theirs);
  return 0;
}
