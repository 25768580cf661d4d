// A writer killed at any point of a variable write leaves the old or the new value on disk,
// never a truncated or mixed file, and no temporary that counts as a variable.
#include "platform/runtime/VariableStore.h"
#include "platform/runtime/test/StoreDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr EFI_GUID kVendor = {
    0x6c2f9e10, 0x0a4b, 0x4d17, {0x8e, 0x52, 0x91, 0x3d, 0x0f, 0x66, 0xa4, 0x2b}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Value number N: a length that changes with N (so a torn write shows as a wrong length) filled
// with the byte N, behind a 4-byte copy of N.
std::vector<uint8_t> Generation(uint32_t N) {
  std::vector<uint8_t> Data(4 + 1000 + (N % 7) * 3000, uint8_t(N));
  std::memcpy(Data.data(), &N, 4);
  return Data;
}

// True when File holds a whole generation; its number goes to N.
bool IsSomeGeneration(const std::vector<unsigned char> &File, uint32_t &N) {
  if (File.size() < 8 || File[0] != kNvBs || File[1] != 0 || File[2] != 0 || File[3] != 0) {
    return false;
  }
  std::memcpy(&N, File.data() + 4, 4);
  std::vector<uint8_t> Expected = Generation(N);
  return File.size() == 4 + Expected.size() &&
         std::equal(Expected.begin(), Expected.end(), File.begin() + 4);
}

TEST(VariableCrash, AKilledWriterLeavesTheOldOrTheNewValue) {
  StoreDirectory Dir;
  const std::string File = "Torn-6c2f9e10-0a4b-4d17-8e52-913d0f66a42b";
  std::mt19937 Random(12345);
  int RoundsThatWrote = 0;
  for (int Round = 0; Round < 40; ++Round) {
    SCOPED_TRACE(Round);
    FileVersion Before = VersionOf(Dir.File(File));
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      VariableStore Store;
      std::string Error;
      if (!Store.Open(Dir.Path, {}, Error)) {
        _exit(1);
      }
      for (uint32_t N = uint32_t(Round) * 100000;; ++N) {
        std::vector<uint8_t> Data = Generation(N);
        Store.Set(u"Torn", &kVendor, kNvBs, Data.size(), Data.data());
      }
    }
    // Even rounds kill at any point, even before the first write; odd rounds wait for a write
    // of their own and then kill somewhere in the writes after it.
    bool AfterAWrite = Round % 2 == 1;
    if (AfterAWrite) {
      EXPECT_TRUE(WaitForNewVersion(Dir.File(File), Before, 20000)) << "the writer never wrote";
    }
    int MaxDelayUs = AfterAWrite ? 5000 : 20000;
    timespec Delay{0, long(std::uniform_int_distribution<int>(0, MaxDelayUs)(Random)) * 1000};
    nanosleep(&Delay, nullptr);
    kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status));

    auto Names = Dir.Names();
    if (std::find(Names.begin(), Names.end(), File) != Names.end()) {
      uint32_t N = 0;
      EXPECT_TRUE(IsSomeGeneration(Dir.Read(File), N)) << "broken variable file";
      RoundsThatWrote += AfterAWrite && N / 100000 == uint32_t(Round);
    } else {
      EXPECT_EQ(Round, 0) << "the variable vanished after it had been written";
    }
    // Whatever the writer left behind, a fresh store reads a whole value and drops temporaries.
    VariableStore Reader;
    std::string Error;
    ASSERT_TRUE(Reader.Open(Dir.Path, {}, Error)) << Error;
    for (const auto &Name : Dir.Names()) {
      EXPECT_EQ(Name, File) << "left over after reopening";
    }
  }
  // The kills after a write landed while the writer was at work.
  EXPECT_EQ(RoundsThatWrote, 20);
}

TEST(VariableCrash, AWriteTheHostRefusesKeepsTheOldValueAndNoTemporary) {
  StoreDirectory Dir;
  {
    VariableStore Store;
    std::string Error;
    ASSERT_TRUE(Store.Open(Dir.Path, {}, Error)) << Error;
    ASSERT_EQ(Store.Set(u"Kept", &kVendor, kNvBs, 3, "old"), EFI_SUCCESS);
  }
  // In a child whose files may not grow past 1000 bytes, a larger value fails half-way through
  // writing its temporary.
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit Limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &Limit);
    VariableStore Store;
    std::string Error;
    if (!Store.Open(Dir.Path, {}, Error)) {
      _exit(2);
    }
    std::vector<uint8_t> Big(5000, 'n');
    EFI_STATUS Status = Store.Set(u"Kept", &kVendor, kNvBs, Big.size(), Big.data());
    char Back[8];
    UINTN Size = sizeof(Back);
    bool OldInMemory = Store.Get(u"Kept", &kVendor, nullptr, &Size, Back) == EFI_SUCCESS &&
                       std::string(Back, Size) == "old";
    _exit(Status == EFI_OUT_OF_RESOURCES && OldInMemory ? 0 : 1);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "the refused write was not reported as a full store";
  EXPECT_EQ(Dir.Names(), std::vector<std::string>{"Kept-6c2f9e10-0a4b-4d17-8e52-913d0f66a42b"});
  EXPECT_EQ(Dir.Read("Kept-6c2f9e10-0a4b-4d17-8e52-913d0f66a42b"),
            (std::vector<unsigned char>{0x03, 0, 0, 0, 'o', 'l', 'd'}));
}

} // namespace
} // namespace platform
