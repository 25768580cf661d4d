// Every speed figure of the system against its peer, measured in one run, and at the end how many
// of the goals are met.
//
// Shell figures run the shell image (the shared object; the PE32+ image with --efi) under the
// runner, each against its peer on the same files in the same run: script lines and loop
// iterations against dash, a recursive copy of small files against cp -r between host folders and
// against mcopy -s onto FAT32, the listing of a large folder against ls -l, a 200 MB copy against
// cp and mcopy, the shell's peak memory after a long script against its start-up figure, and a
// script line with many variables stored against the same line with none. A shell figure is the
// time of its script less the time of an empty script, so that start-up and take-down cancel out.
// Library figures run in this process: the sort against std::sort through a function pointer, the
// ordered collection's removal against std::map, and the format engine against snprintf with
// formats passed through a pointer.
//
// Usage: bench_figures [--efi] [--quick] [BUILD_DIR]. BUILD_DIR (default: this build) holds
// bin/fwrun and img/, so that another build's runner and images can be measured; --quick takes a
// tenth of the files and lines, for a trial run.
#include "commonlib/format/Format.h"
#include "commonlib/memory/Sort.h"
#include "commonlib/orderedcollection/SearchTree.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// One program run: its wall time, exit status and peak resident memory.
struct Run {
  double Seconds = -1; // negative: it failed or ran out of time
  long PeakKiB = 0;
};

Run RunProgram(const std::vector<std::string> &Argv, int TimeoutSeconds = 280) {
  Clock::time_point Start = Clock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_RDWR);
    dup2(Null, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    harness::ExecOrExit(Argv);
  }
  Run R;
  if (Pid < 0) {
    return R;
  }
  int Status = 0;
  rusage Usage{};
  for (;;) {
    pid_t Done = wait4(Pid, &Status, WNOHANG, &Usage);
    if (Done == Pid) {
      break;
    }
    if (Seconds(Start) > TimeoutSeconds) {
      kill(Pid, SIGKILL);
      wait4(Pid, &Status, 0, &Usage);
      std::fprintf(stderr, "bench_figures: %s ran out of time\n", Argv[0].c_str());
      return R;
    }
    usleep(2000);
  }
  double Took = Seconds(Start);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::fprintf(stderr, "bench_figures: %s failed\n", Argv[0].c_str());
    return R;
  }
  R.Seconds = Took;
  R.PeakKiB = Usage.ru_maxrss;
  return R;
}

Run Sh(const std::string &Command) {
  return RunProgram({"/bin/sh", "-c", Command});
}

std::string Quote(const std::string &Path) {
  return "'" + Path + "'";
}

struct Settings {
  std::string Runner;
  std::string Shell;
  int Scale = 1; // divides the file and line counts
};

// A scratch folder for the shell: fs0 is its "fs" folder, fs1 the disk image when there is one.
struct Stage {
  harness::ScratchDir Dir;
  std::string Fs = Dir / "fs";
  std::string Vars = Dir / "vars";
  Stage() {
    fs::create_directories(Fs);
    fs::create_directories(Vars);
  }
};

// The shell running fs0:\NAME (written from Script) with -exit.
Run RunShell(const Settings &S, const Stage &At, const std::string &Name, const std::string &Script,
             const std::string &Disk = "") {
  harness::WriteFile(At.Fs + "/" + Name, "@echo -off\r\n" + Script);
  std::vector<std::string> Argv = {
      S.Runner, "--console", "script", "--keys", "/dev/null", "--screen", At.Dir / "screen.txt",
      "--fs",   At.Fs,       "--vars", At.Vars};
  if (!Disk.empty()) {
    Argv.push_back("--disk");
    Argv.push_back(Disk);
  }
  Argv.insert(Argv.end(), {S.Shell, "-nostartup", "-exit", "fs0:\\" + Name});
  return RunProgram(Argv);
}

// The median of Rounds differences between running Full and running Empty; negative when a run
// failed.
double MedianWork(int Rounds, const std::function<Run()> &Empty, const std::function<Run()> &Full) {
  std::vector<double> Work;
  for (int Round = 0; Round < Rounds; ++Round) {
    Run E = Empty();
    Run F = Full();
    if (E.Seconds < 0 || F.Seconds < 0) {
      return -1;
    }
    Work.push_back(std::max(F.Seconds - E.Seconds, 1e-6));
  }
  std::sort(Work.begin(), Work.end());
  return Work[Work.size() / 2];
}

// Seconds of Script beyond those of an empty script (the median of Rounds); negative when a run
// failed.
double ShellWork(const Settings &S, const Stage &At, const std::string &Script,
                 const std::string &Disk = "", int Rounds = 1) {
  return MedianWork(
      Rounds, [&] { return RunShell(S, At, "empty.nsh", "", Disk); },
      [&] { return RunShell(S, At, "work.nsh", Script, Disk); });
}

// Seconds of a dash script beyond those of an empty one, the median of three.
double DashWork(const Stage &At, const std::string &Script) {
  std::string Empty = At.Dir / "empty.sh";
  std::string Full = At.Dir / "work.sh";
  harness::WriteFile(Empty, ":\n");
  harness::WriteFile(Full, Script);
  return MedianWork(
      3, [&] { return Sh("dash " + Quote(Empty)); }, [&] { return Sh("dash " + Quote(Full)); });
}

// Files under Folder (recursively).
size_t CountFiles(const std::string &Folder) {
  size_t Count = 0;
  std::error_code Error;
  for (const auto &Entry : fs::recursive_directory_iterator(Folder, Error)) {
    Count += Entry.is_regular_file() ? 1 : 0;
  }
  return Count;
}

// Files in folder Name of a FAT image.
size_t CountFatFiles(const std::string &Image, const std::string &Name) {
  harness::ProcessResult R = harness::RunProcess(
      {"/bin/sh", "-c", "mdir -/ -b -i " + Quote(Image) + " ::/" + Name}, "", 120);
  size_t Count = 0;
  for (size_t At = R.Out.find('\n'); At != std::string::npos; At = R.Out.find('\n', At + 1)) {
    ++Count;
  }
  return R.Exit == 0 ? Count : 0;
}

// A sparse FAT32 image of MiB mebibytes.
std::string MakeFat32(const std::string &Path, int MiB) {
  fs::remove(Path);
  if (Sh("mkfs.fat -F 32 -C " + Quote(Path) + " " + std::to_string(MiB * 1024) + " >/dev/null")
          .Seconds < 0) {
    return "";
  }
  return Path;
}

void MakeSmallFiles(const std::string &Folder, int Count) {
  fs::create_directories(Folder);
  std::string Data(100, 'x');
  for (int I = 0; I < Count; ++I) {
    harness::WriteFile(Folder + "/f" + std::to_string(I) + ".txt", Data + std::to_string(I));
  }
}

// The goals, printed as they are measured and counted at the end.
struct Goals {
  int Met = 0;
  int Total = 0;
  // A figure that must be at least Floor (Above) or at most Ceiling (!Above).
  void Check(const char *What, double Figure, bool Above, double Limit, const char *Unit) {
    ++Total;
    bool Ok = Figure >= 0 && (Above ? Figure >= Limit : Figure <= Limit);
    Met += Ok ? 1 : 0;
    if (Figure < 0) {
      std::printf("  %-58s   failed to run          goal %s %.2f%s  NOT MET\n", What,
                  Above ? ">=" : "<=", Limit, Unit);
      return;
    }
    std::printf("  %-58s %9.2f%-3s goal %s %.2f%s  %s\n", What, Figure, Unit,
                Above ? ">=" : "<=", Limit, Unit, Ok ? "met" : "NOT MET");
  }
};

double Ratio(double A, double B) {
  return A < 0 || B <= 0 ? -1 : A / B;
}

void ScriptFigures(const Settings &S, Goals &G) {
  const int Lines = 10000 / S.Scale;
  Stage At;
  // dash runs ten times the lines and iterations: its time for the shell's count is too short
  // to measure against the cost of starting it.
  const int DashLines = Lines * 10;
  std::string Ours;
  std::string Theirs;
  for (int I = 0; I < DashLines / 2; ++I) {
    std::string N = std::to_string(I);
    if (I < Lines / 2) {
      Ours += "set -v bench " + N + "\r\necho %bench% > NUL\r\n";
    }
    Theirs += "bench=" + N + "\necho $bench > /dev/null\n";
  }
  double OurRate = Ratio(Lines, ShellWork(S, At, Ours, "", 3));
  double DashRate = Ratio(DashLines, DashWork(At, Theirs));
  std::printf("script of %d set/echo lines: shell %.0f lines/s, dash %.0f lines/s\n", Lines,
              OurRate, DashRate);
  G.Check("script lines/s against dash", Ratio(OurRate, DashRate), true, 0.3, "x");

  const int Iterations = 10000 / S.Scale;
  std::string N = std::to_string(Iterations);
  std::string Loop = "for %i run (1 " + N + ")\r\n  if %i == 0 then\r\n    echo never\r\n" +
                     "  endif\r\nendfor\r\n";
  std::string DashLoop = "for i in $(seq 1 " + std::to_string(Iterations * 10) +
                         "); do\n  if [ \"$i\" = 0 ]; then\n    echo never\n  fi\ndone\n";
  double OurLoop = Ratio(Iterations, ShellWork(S, At, Loop, "", 3));
  double DashLoopRate = Ratio(Iterations * 10, DashWork(At, DashLoop));
  std::printf("loop of %d for/if iterations: shell %.0f/s, dash %.0f/s\n", Iterations, OurLoop,
              DashLoopRate);
  G.Check("loop iterations/s against dash", Ratio(OurLoop, DashLoopRate), true, 0.3, "x");

  // Peak memory: the long script against an empty one.
  Run Start = RunShell(S, At, "empty.nsh", "");
  Run Long = RunShell(S, At, "work.nsh", Ours);
  std::printf("shell peak memory: %ld KiB at start-up, %ld KiB after the %d-line script\n",
              Start.PeakKiB, Long.PeakKiB, Lines);
  G.Check("peak memory after the script against start-up",
          Start.Seconds < 0 || Long.Seconds < 0 ? -1 : double(Long.PeakKiB) / Start.PeakKiB, false,
          2.0, "x");

  // The same script line with 10,000 variables stored and with none.
  const int Stored = 10000 / S.Scale;
  // Long enough that the script's own time stands well above the start-up's jitter, which
  // loading the stored variables makes larger.
  const int Probe = 20000 / S.Scale;
  std::string ProbeLines;
  for (int I = 0; I < Probe / 2; ++I) {
    ProbeLines += "set -v bench " + std::to_string(I) + "\r\necho %bench% > NUL\r\n";
  }
  double Bare = ShellWork(S, At, ProbeLines, "", 3);
  // Non-volatile shell variables in the store's files: name-GUID, attributes, UCS-2 value.
  const std::string Guid = "158def5a-f656-419c-b027-7a3192c079d2";
  std::string Value = std::string("\x03\0\0\0", 4) + std::string("x\0", 2);
  for (int I = 0; I < Stored; ++I) {
    harness::WriteFile(At.Vars + "/stored" + std::to_string(I) + "-" + Guid, Value);
  }
  double Loaded = ShellWork(S, At, ProbeLines, "", 3);
  std::printf("%d-line script: %.1f ms with no variables stored, %.1f ms with %d\n", Probe,
              Bare * 1e3, Loaded * 1e3, Stored);
  G.Check("a line with 10,000 variables stored against none", Ratio(Loaded, Bare), false, 2.0, "x");
}

void CopyFigures(const Settings &S, Goals &G) {
  const int Files = 5000 / S.Scale;
  // Each figure is the median of five rounds, each run into an empty destination, and every
  // round measures both sizes in turn: a single run of a fraction of a second varies by a third
  // on a machine doing other work, the growth (a ratio of two figures) by more, and taking turns
  // lets both sizes see the same machine.
  constexpr int Rounds = 5;
  Stage At[2];                    // [half or full]
  std::vector<double> Work[2][2]; // [half or full][host or FAT32], by round
  for (int Half = 0; Half < 2; ++Half) {
    MakeSmallFiles(At[Half].Fs + "/src", Half != 0 ? Files / 2 : Files);
  }
  auto Nothing = [] {
    Run R;
    R.Seconds = 0;
    return R;
  };
  std::vector<double> Peers[2]; // cp -r and mcopy -s, by round
  for (int Round = 0; Round < Rounds; ++Round) {
    for (int Half = 1; Half >= 0; --Half) {
      const Stage &Here = At[Half];
      Work[Half][0].push_back(MedianWork(
          1, [&] { return RunShell(S, Here, "empty.nsh", ""); },
          [&] {
            fs::remove_all(Here.Fs + "/dst");
            return RunShell(S, Here, "work.nsh",
                            "mkdir fs0:\\dst\r\ncp -r -q fs0:\\src fs0:\\dst\r\n");
          }));
      // A fresh image for every run, the empty one's too.
      std::string Disk = Here.Dir / "fat.img";
      auto OnFreshDisk = [&](const std::string &Name, const std::string &Script) {
        return MakeFat32(Disk, 256).empty() ? Run{} : RunShell(S, Here, Name, Script, Disk);
      };
      Work[Half][1].push_back(MedianWork(
          1, [&] { return OnFreshDisk("empty.nsh", ""); },
          [&] { return OnFreshDisk("work.nsh", "cp -r -q fs0:\\src fs1:\\\r\n"); }));
    }
    Peers[0].push_back(MedianWork(1, Nothing, [&] {
      fs::remove_all(At[0].Dir / "peer");
      return Sh("cp -r " + Quote(At[0].Fs + "/src") + " " + Quote(At[0].Dir / "peer"));
    }));
    Peers[1].push_back(MedianWork(1, Nothing, [&] {
      std::string PeerDisk = MakeFat32(At[0].Dir / "peer.img", 256);
      return PeerDisk.empty()
                 ? Run{}
                 : Sh("mcopy -s -i " + Quote(PeerDisk) + " " + Quote(At[0].Fs + "/src") + " ::/");
    }));
  }
  // The median, or negative when a run failed.
  auto Median = [](std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.front() < 0 ? -1 : Values[Values.size() / 2];
  };
  double Times[2][2] = {}; // [half or full][host or FAT]
  for (int Half = 0; Half < 2; ++Half) {
    int Count = Half != 0 ? Files / 2 : Files;
    Times[Half][0] = Median(Work[Half][0]);
    Times[Half][1] = Median(Work[Half][1]);
    if (CountFiles(At[Half].Fs + "/dst") != size_t(Count)) {
      std::fprintf(stderr, "bench_figures: cp -r between host folders left files out\n");
      Times[Half][0] = -1;
    }
    if (CountFatFiles(At[Half].Dir / "fat.img", "src") != size_t(Count)) {
      std::fprintf(stderr, "bench_figures: cp -r onto FAT32 left files out\n");
      Times[Half][1] = -1;
    }
  }
  double PeerTimes[2] = {Median(Peers[0]), Median(Peers[1])};
  std::printf("cp -r of %d small files: shell %.2f s host to host, %.2f s onto FAT32\n", Files / 2,
              Times[1][0], Times[1][1]);
  std::printf("cp -r of %d small files: shell %.2f s host to host, %.2f s onto FAT32; cp -r "
              "%.2f s, mcopy -s %.2f s\n",
              Files, Times[0][0], Times[0][1], PeerTimes[0], PeerTimes[1]);
  G.Check("cp -r of 5,000 files against cp -r (time)", Ratio(Times[0][0], PeerTimes[0]), false, 5.0,
          "x");
  G.Check("cp -r of 5,000 files onto FAT32 against mcopy -s (time)",
          Ratio(Times[0][1], PeerTimes[1]), false, 5.0, "x");
  double Growth = std::max(Ratio(Times[0][0], Times[1][0]), Ratio(Times[0][1], Times[1][1]));
  if (Ratio(Times[0][0], Times[1][0]) < 0 || Ratio(Times[0][1], Times[1][1]) < 0) {
    Growth = -1;
  }
  G.Check("cp -r time for 2x the files (worse of host and FAT32)", Growth, false, 2.2, "x");

  const int Entries = 10000 / S.Scale;
  {
    Stage At;
    MakeSmallFiles(At.Fs + "/many", Entries);
    double Ours = ShellWork(S, At, "ls fs0:\\many > NUL\r\n");
    Run Ls = Sh("ls -l " + Quote(At.Fs + "/many") + " > /dev/null");
    std::printf("ls of %d entries: shell %.3f s, ls -l %.3f s\n", Entries, Ours, Ls.Seconds);
    G.Check("ls of 10,000 entries against ls -l (time)", Ratio(Ours, Ls.Seconds), false, 5.0, "x");
  }

  const long Bytes = (200L << 20) / S.Scale;
  {
    Stage At;
    std::string Big = At.Fs + "/big.bin";
    {
      std::mt19937_64 Random(5);
      std::vector<uint64_t> Block(1 << 17);
      std::ofstream Out(Big, std::ios::binary);
      for (long Written = 0; Written < Bytes; Written += long(Block.size() * 8)) {
        for (uint64_t &W : Block) {
          W = Random();
        }
        Out.write(reinterpret_cast<const char *>(Block.data()), std::streamsize(Block.size() * 8));
      }
    }
    // Host to host: the median of three rounds each, ours and the peer's, as one copy of this
    // size swings with the host's writeback.
    double Host = MedianWork(
        3,
        [&] {
          fs::remove(At.Fs + "/copy.bin");
          return RunShell(S, At, "empty.nsh", "");
        },
        [&] { return RunShell(S, At, "work.nsh", "cp -q fs0:\\big.bin fs0:\\copy.bin\r\n"); });
    fs::remove(At.Fs + "/copy.bin");
    std::string Disk = MakeFat32(At.Dir / "fat.img", int(Bytes >> 20) + 100);
    double Fat = Disk.empty() ? -1 : ShellWork(S, At, "cp -q fs0:\\big.bin fs1:\\\r\n", Disk);
    fs::remove(Disk);
    double CpSeconds = MedianWork(
        3,
        [&] {
          fs::remove(At.Dir / "peer.bin");
          return Run{0};
        },
        [&] { return Sh("cp " + Quote(Big) + " " + Quote(At.Dir / "peer.bin")); });
    fs::remove(At.Dir / "peer.bin");
    std::string PeerDisk = MakeFat32(At.Dir / "peer.img", int(Bytes >> 20) + 100);
    Run Mcopy = Sh("mcopy -i " + Quote(PeerDisk) + " " + Quote(Big) + " ::/");
    std::printf("cp of %ld MB: shell %.2f s host to host, %.2f s onto FAT32; cp %.2f s, mcopy "
                "%.2f s\n",
                Bytes >> 20, Host, Fat, CpSeconds, Mcopy.Seconds);
    G.Check("200 MB cp against cp (throughput)", Ratio(CpSeconds, Host), true, 0.5, "x");
    G.Check("200 MB cp onto FAT32 against mcopy (throughput)", Ratio(Mcopy.Seconds, Fat), true, 0.3,
            "x");
  }
}

// Library figures.

INTN EFIAPI CompareKeys(const VOID *A, const VOID *B) {
  UINT64 Left = *static_cast<const UINT64 *>(A);
  UINT64 Right = *static_cast<const UINT64 *>(B);
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

bool LessKeys(const UINT64 &A, const UINT64 &B) {
  return A < B;
}

// Best of Rounds, in seconds; each round works on a fresh copy of Input.
template <typename Work>
double BestSeconds(const std::vector<UINT64> &Input, int Rounds, Work Sort) {
  double Best = 1e9;
  for (int Round = 0; Round < Rounds; ++Round) {
    std::vector<UINT64> Copy = Input;
    Clock::time_point Start = Clock::now();
    Sort(Copy);
    Best = std::min(Best, Seconds(Start));
    if (!std::is_sorted(Copy.begin(), Copy.end())) {
      std::fprintf(stderr, "bench_figures: a sort left its keys out of order\n");
      std::exit(1);
    }
  }
  return Best;
}

void SortFigures(Goals &G) {
  const size_t Count = 100000;
  std::mt19937_64 Random(20261226);
  std::vector<UINT64> Random64(Count);
  for (UINT64 &K : Random64) {
    K = Random();
  }
  std::vector<UINT64> Sorted = Random64;
  std::sort(Sorted.begin(), Sorted.end());
  std::vector<UINT64> Reversed(Sorted.rbegin(), Sorted.rend());
  std::vector<UINT64> Equal(Count, 42);
  // Through a volatile pointer, so that std::sort calls the comparison as the library does.
  bool (*volatile Less)(const UINT64 &, const UINT64 &) = LessKeys;
  auto Ours = [](std::vector<UINT64> &V) {
    UINT64 Scratch;
    SortArrayWithScratch(V.data(), V.size(), sizeof(UINT64), CompareKeys, &Scratch);
  };
  auto Theirs = [&](std::vector<UINT64> &V) { std::sort(V.begin(), V.end(), Less); };
  struct Shape {
    const char *Name;
    const std::vector<UINT64> *Keys;
  };
  const Shape Shapes[] = {
      {"random", &Random64}, {"sorted", &Sorted}, {"reversed", &Reversed}, {"equal", &Equal}};
  double Worst = 0;
  for (const Shape &Sh : Shapes) {
    double O = BestSeconds(*Sh.Keys, 5, Ours);
    double T = BestSeconds(*Sh.Keys, 5, Theirs);
    std::printf("sort of %zu %s keys: SortArrayWithScratch %.2f ms, std::sort %.2f ms\n", Count,
                Sh.Name, O * 1e3, T * 1e3);
    if (Sh.Keys == &Random64) {
      G.Check("sort of random keys against std::sort (time)", O / T, false, 2.0, "x");
    } else {
      Worst = std::max(Worst, O / T);
    }
  }
  G.Check("sort of sorted, reversed, equal keys against std::sort (worst time)", Worst, false, 10.0,
          "x");
}

void TreeFigures(Goals &G) {
  const size_t Count = 1000000;
  std::mt19937_64 Random(20261226);
  std::vector<UINT64> Keys(Count);
  for (UINT64 &K : Keys) {
    K = Random();
  }
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  std::shuffle(Keys.begin(), Keys.end(), Random);
  std::vector<size_t> Order(Keys.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    Order[I] = I;
  }
  std::shuffle(Order.begin(), Order.end(), Random);

  // Each round builds both, then times the two removals back to back, the first of them
  // taking turns; the figure is the median of the rounds' ratios. One removal pass here swings by
  // a third from run to run, for a few seconds at a time, while the two passes of one round,
  // half a second apart, see the same machine.
  constexpr int Rounds = 7;
  std::vector<double> Ratios;
  std::vector<double> TreeTimes;
  std::vector<double> MapTimes;
  for (int Round = 0; Round < Rounds; ++Round) {
    SearchTree *Tree = CreateSearchTree(CompareKeys, CompareKeys);
    std::vector<SearchTreeNode *> Nodes(Keys.size());
    for (size_t I = 0; I < Keys.size(); ++I) {
      if (Tree == nullptr || InsertIntoSearchTree(Tree, &Nodes[I], &Keys[I]) != EFI_SUCCESS) {
        std::fprintf(stderr, "bench_figures: the tree refused a key\n");
        std::exit(1);
      }
    }
    std::map<UINT64, const UINT64 *> Map;
    std::vector<std::map<UINT64, const UINT64 *>::iterator> Found(Keys.size());
    for (size_t I = 0; I < Keys.size(); ++I) {
      Found[I] = Map.emplace(Keys[I], &Keys[I]).first;
    }
    double TreeTime = 0;
    double MapTime = 0;
    auto RemoveFromTree = [&] {
      Clock::time_point Start = Clock::now();
      for (size_t I : Order) {
        RemoveFromSearchTree(Tree, Nodes[I], nullptr);
      }
      TreeTime = Seconds(Start);
    };
    auto RemoveFromMap = [&] {
      Clock::time_point Start = Clock::now();
      for (size_t I : Order) {
        Map.erase(Found[I]);
      }
      MapTime = Seconds(Start);
    };
    if (Round % 2 == 0) {
      RemoveFromTree();
      RemoveFromMap();
    } else {
      RemoveFromMap();
      RemoveFromTree();
    }
    DestroySearchTree(Tree);
    Ratios.push_back(MapTime / TreeTime);
    TreeTimes.push_back(TreeTime);
    MapTimes.push_back(MapTime);
  }
  auto Median = [](std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
  };
  std::printf("removal of %zu random keys (median of %d rounds): ordered collection %.1f ms, "
              "std::map %.1f ms\n",
              Keys.size(), Rounds, Median(TreeTimes) * 1e3, Median(MapTimes) * 1e3);
  G.Check("ordered collection removal against std::map (throughput)", Median(Ratios), true, 0.9,
          "x");
}

// The formats both engines run, through a volatile table so that neither call can be folded.
struct FormatCase {
  const char *Ours;
  const char *Theirs;
};
const FormatCase kFormats[] = {
    {"%d items, %u free, %x flags\n", "%d items, %u free, %X flags\r\n"},
    {"%-24a|%8a|", "%-24s|%8s|"},
    {"%08X %016lX", "%08X %016llX"},
    {"%5d.%03d %c", "%5d.%03d %c"},
    {"path: %a, size %lu bytes", "path: %s, size %llu bytes"},
    {"%ld %-12ld %+ld", "%lld %-12lld %+lld"},
    {"Copying %a -> %a ... [ok]\n", "Copying %s -> %s ... [ok]\r\n"},
};

template <bool Ours> size_t FormatPass(int Seed, const FormatCase *Table) {
  char Out[256];
  size_t Total = 0;
  int A = Seed;
  unsigned B = unsigned(Seed) * 2654435761u;
  long long C = -1234567890123LL - Seed;
  const char *Path = (Seed & 1) != 0 ? "\\EFI\\BOOT\\BOOTX64.EFI" : "fs0:\\startup.nsh";
  for (int I = 0; I < 7; ++I) {
    const char *F = Ours ? Table[I].Ours : Table[I].Theirs;
    auto Put = [&](auto... V) {
      if constexpr (Ours) {
        Total += FormatNarrowToBuffer(Out, sizeof Out, F, V...);
      } else {
        Total += size_t(std::snprintf(Out, sizeof Out, F, V...));
      }
    };
    switch (I) {
    case 0:
      Put(A, B, B >> 3);
      break;
    case 1:
      Put(Path, "dir");
      break;
    case 2:
      Put(B, C);
      break;
    case 3:
      Put(A % 1000, A % 7, int('x'));
      break;
    case 4:
      Put(Path, C * -3);
      break;
    case 5:
      Put(C, C / 7, -C);
      break;
    default:
      Put(Path, "fs1:\\copy\\BOOTX64.EFI");
      break;
    }
  }
  return Total;
}

void FormatFigures(Goals &G) {
  const FormatCase *volatile Table = kFormats;
  double Ours = 0;
  double Theirs = 0;
  size_t OurBytes = 0;
  size_t TheirBytes = 0;
  // Short interleaved rounds, best of each, so that both see the same machine.
  for (int Round = 0; Round < 10; ++Round) {
    for (int Side = 0; Side < 2; ++Side) {
      size_t Bytes = 0;
      Clock::time_point Start = Clock::now();
      for (int I = 0; I < 40000; ++I) {
        Bytes += Side == 0 ? FormatPass<true>(I, Table) : FormatPass<false>(I, Table);
      }
      double Rate = double(Bytes) / Seconds(Start);
      (Side == 0 ? Ours : Theirs) = std::max(Side == 0 ? Ours : Theirs, Rate);
      (Side == 0 ? OurBytes : TheirBytes) = Bytes;
    }
  }
  if (OurBytes != TheirBytes) {
    std::fprintf(stderr, "bench_figures: the format engines made %zu and %zu bytes\n", OurBytes,
                 TheirBytes);
    std::exit(1);
  }
  std::printf("format engine %.1f MB/s, snprintf %.1f MB/s\n", Ours / 1e6, Theirs / 1e6);
  G.Check("format engine against snprintf (throughput)", Ours / Theirs, true, 1.0, "x");
}

} // namespace

int main(int Argc, char **Argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
  Settings S;
  std::string Build = FW_BINARY_DIR;
  bool Efi = false;
  for (int I = 1; I < Argc; ++I) {
    std::string A = Argv[I];
    if (A == "--efi") {
      Efi = true;
    } else if (A == "--quick") {
      S.Scale = 10;
    } else {
      Build = A;
    }
  }
  S.Runner = Build + "/bin/fwrun";
  S.Shell = Build + "/img/shell." + (Efi ? "efi" : "so");
  if (access(S.Runner.c_str(), X_OK) != 0 || access(S.Shell.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "bench_figures: no %s or %s\n", S.Runner.c_str(), S.Shell.c_str());
    return 2;
  }
  std::printf("figures of %s%s, each against its peer in this run\n", S.Shell.c_str(),
              S.Scale != 1 ? " (quick: a tenth of the files and lines)" : "");
  Goals G;
  ScriptFigures(S, G);
  CopyFigures(S, G);

  platform::PlatformConfig Config;
  Config.RamSize = uint64_t(1) << 30;
  platform::Platform &P = platform::CreatePlatform(Config);
  CaptureServiceTables(nullptr, &P.SystemTable);
  SortFigures(G);
  TreeFigures(G);
  FormatFigures(G);
  std::printf("goals met: %d of %d\n", G.Met, G.Total);
  return 0;
}
