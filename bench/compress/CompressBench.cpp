// Compressed size relative to `gzip -9`, and compression and decompression throughput relative
// to `gzip` and `gzip -d`, over the project's PE32+ images, all measured in one run. The images
// are joined into one corpus; gzip reads and writes files in a scratch folder, so its figures
// include its process start (run a few times to see the spread).
#include "commonlib/decompress/Decompress.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/debug/compress/UefiCompress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double Seconds(Clock::duration D) {
  return std::chrono::duration<double>(D).count();
}

// A file that cannot be opened yields an empty vector, because the unopened buffer reports end of
// file at once.
Bytes ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Out is flushed and closed when it goes out of scope, so the gzip commands started after the call
// read the whole corpus.
void WriteFile(const std::filesystem::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Seconds the shell command takes, best of Rounds.
double TimeCommand(const std::string &Command, int Rounds) {
  // Larger than any real run, so the first round always replaces it.
  double Best = 1e9;
  for (int I = 0; I < Rounds; ++I) {
    Clock::time_point Start = Clock::now();
    // std::system goes through the shell, which is what makes the quotes and redirections in the
    // commands work; its start is part of the measured time.
    if (std::system(Command.c_str()) != 0) {
      std::fprintf(stderr, "compress_bench: '%s' failed\n", Command.c_str());
      std::exit(1);
    }
    Best = std::min(Best, Seconds(Clock::now() - Start));
  }
  return Best;
}

} // namespace

int main() {
  std::string Error;
  if (!platform::ConfigureRuntime({}, Error)) {
    std::fprintf(stderr, "compress_bench: %s\n", Error.c_str());
    return 1;
  }
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);

  Bytes Corpus;
  int Images = 0;
  // Only the folder itself is listed, not its subfolders. The iteration order is unspecified, so
  // the joined corpus, and with it the compressed size, can differ between file systems.
  for (const auto &Entry : std::filesystem::directory_iterator(FW_IMG_DIR)) {
    if (Entry.path().extension() == ".efi") {
      Bytes Image = ReadFile(Entry.path());
      Corpus.insert(Corpus.end(), Image.begin(), Image.end());
      ++Images;
    }
  }
  // An empty corpus would leave nothing to time and make the ratios below meaningless.
  if (Corpus.empty()) {
    std::fprintf(stderr, "compress_bench: no PE32+ images in %s\n", FW_IMG_DIR);
    return 1;
  }
  constexpr int Rounds = 3;

  UINT64 Size = 0;
  // With no destination and a size of 0, this call serves only to learn the length for the buffer
  // below.
  CompressWithUefiAlgorithm(Corpus.data(), Corpus.size(), nullptr, &Size);
  Bytes Compressed(Size);
  double Encode = 1e9;
  for (int I = 0; I < Rounds; ++I) {
    Clock::time_point Start = Clock::now();
    if (CompressWithUefiAlgorithm(Corpus.data(), Corpus.size(), Compressed.data(), &Size) !=
        EFI_SUCCESS) {
      std::fprintf(stderr, "compress_bench: compression failed\n");
      return 1;
    }
    Encode = std::min(Encode, Seconds(Clock::now() - Start));
  }
  UINT32 OutSize = 0;
  UINT32 ScratchSize = 0;
  DecompressGetInfo(Compressed.data(), static_cast<UINT32>(Compressed.size()), &OutSize,
                    &ScratchSize);
  // Both buffers are allocated before the clock starts, so their cost stays out of the
  // decompression time.
  Bytes Out(OutSize);
  Bytes Scratch(ScratchSize);
  double Decode = 1e9;
  for (int I = 0; I < Rounds; ++I) {
    Clock::time_point Start = Clock::now();
    // The vector comparison covers length as well as content, so a wrong OutSize also fails the
    // round trip.
    if (DecompressStream(Compressed.data(), static_cast<UINT32>(Compressed.size()), Out.data(),
                         OutSize, Scratch.data(), ScratchSize) != EFI_SUCCESS ||
        Out != Corpus) {
      std::fprintf(stderr, "compress_bench: the round trip failed\n");
      return 1;
    }
    Decode = std::min(Decode, Seconds(Clock::now() - Start));
  }

  std::filesystem::path Dir = std::filesystem::temp_directory_path() / "compress_bench";
  std::filesystem::create_directories(Dir);
  std::string In = (Dir / "corpus").string();
  WriteFile(In, Corpus);
  // One round is enough: only the size of this output is used, and the time is dropped.
  TimeCommand("gzip -9 -c '" + In + "' > '" + In + ".9.gz'", 1);
  // This output is also the input of the gzip -d run, so it must come first.
  double Gzip = TimeCommand("gzip -c '" + In + "' > '" + In + ".gz'", Rounds);
  double Gunzip = TimeCommand("gzip -d -c '" + In + ".gz' > '" + In + ".out'", Rounds);
  // Read before remove_all deletes the file.
  auto Gzip9Size = std::filesystem::file_size(In + ".9.gz");
  std::filesystem::remove_all(Dir);

  // Millions of uncompressed bytes, the base for throughput in both directions.
  double Mb = static_cast<double>(Corpus.size()) / 1e6;
  std::printf("corpus: %d PE32+ images, %zu bytes\n", Images, Corpus.size());
  std::printf("compressed size: %zu bytes, %.3f of gzip -9 (%llu bytes)\n", Compressed.size(),
              static_cast<double>(Compressed.size()) / static_cast<double>(Gzip9Size),
              static_cast<unsigned long long>(Gzip9Size));
  // The corpus size cancels out of the ratio of two throughputs, leaving gzip's time over ours.
  // For 100 MB, Encode = 4 s and Gzip = 2 s print 25.0 MB/s, 0.50 of gzip (50.0 MB/s); above 1
  // means faster than gzip.
  std::printf("compression: %.1f MB/s, %.2f of gzip (%.1f MB/s)\n", Mb / Encode, Gzip / Encode,
              Mb / Gzip);
  std::printf("decompression: %.1f MB/s, %.2f of gzip -d (%.1f MB/s)\n", Mb / Decode,
              Gunzip / Decode, Mb / Gunzip);
  return 0;
}
