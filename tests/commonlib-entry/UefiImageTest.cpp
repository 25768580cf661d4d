// The common library inside real images, loaded and started in this process: the constructors
// program the debug UART with its exact register sequence and find the service and configuration
// tables (their report reaches the runner's serial log too), and the debug file name found in our
// own loaded images agrees with llvm-readobj.
#include "commonlib/pool/ImageDebugName.h"
#include "platform/images/ImageServices.h"
#include "platform/ports/Hardware.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The .so form is always in the list, while the .efi form joins it only when the file is readable.
// A build without PE32+ images therefore runs the loops below once per test instead of failing.
std::vector<std::string> ImageForms(const std::string &Name) {
  std::vector<std::string> Forms = {FW_IMG_DIR "/" + Name + ".so"};
  std::string Efi = FW_IMG_DIR "/" + Name + ".efi";
  if (access(Efi.c_str(), R_OK) == 0) {
    Forms.push_back(Efi);
  }
  return Forms;
}

// A fresh platform whose debug UART sits behind a recorder of every register write.
struct UartRecorder {
  // Port and value of each write that is not transmitted text, in order. Divisor bytes sent to the
  // data port while the latch is open land here too.
  std::vector<std::pair<uint16_t, uint8_t>> Writes;
  std::string Transmitted; // bytes written to the transmit register with the latch closed

  // Must run before the image is loaded, because the image programs the UART when it starts. The
  // bus callbacks keep a pointer to this recorder, so it has to stay in place for as long as the
  // image can touch the ports.
  platform::Platform &Start() {
    std::string Error;
    EXPECT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    platform::Platform &P = platform::CreatePlatform();
    platform::PortBus &Bus = platform::Ports();
    Bus.Clear();
    platform::Uart16550 *Uart = &platform::DebugUart();
    Bus.Attach({platform::Uart16550::kCom1, 8, 1,
                [Uart](uint16_t Port, unsigned) {
                  return uint32_t(Uart->Read(Port - platform::Uart16550::kCom1));
                },
                [this, Uart](uint16_t Port, unsigned, uint32_t Value) {
                  // The port 0x3F8 has two meanings, told apart by the latch bit as it stands
                  // before this write takes effect. After 0x87 goes to 0x3FB the latch is open, so
                  // 0x01 to 0x3F8 is a divisor byte and is kept in Writes; after 0x07 closes it,
                  // bytes to the same port are text.
                  bool Data = Port == platform::Uart16550::kCom1 &&
                              (Uart->LineControl() & platform::Uart16550::kDlab) == 0;
                  if (Data) {
                    Transmitted.push_back(char(Value));
                  } else {
                    Writes.emplace_back(Port, uint8_t(Value));
                  }
                  // Passing the write on keeps the UART model current. The latch test above reads
                  // its line control, and the image polls its line status before sending each
                  // character.
                  Uart->Write(Port - platform::Uart16550::kCom1, uint8_t(Value));
                }});
    return P;
  }
};

// The exact text the uefiprobe image writes. Both tests below compare it whole, so a change of
// wording there needs the same change here.
const std::string kReport =
    "tables: services=captured hob=found dxe=found devpath=found hii=found debug=on\r\n"
    "string: Bonjour\r\n";

TEST(CommonLibraryImage, ConstructorsProgramTheDebugPortAndFindTheTables) {
  for (const std::string &Path : ImageForms("uefiprobe")) {
    // A new recorder for each form, so that the writes of one image are not counted for the next.
    UartRecorder Uart;
    platform::Platform &P = Uart.Start();
    EFI_HANDLE Image = nullptr;
    std::string Error;
    ASSERT_EQ(platform::LoadImageFromHostFile(Path, &Image, Error), EFI_SUCCESS)
        << Path << ": " << Error;
    EXPECT_EQ(P.BootServices.StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Path;

    // The whole sequence is compared: open the latch, divisor high byte 0, low byte 1, close the
    // latch. An extra, missing or reordered register write fails the test.
    EXPECT_EQ(Uart.Writes, (std::vector<std::pair<uint16_t, uint8_t>>{
                               {0x3FB, 0x87}, {0x3F9, 0x00}, {0x3F8, 0x01}, {0x3FB, 0x07}}))
        << Path;
    EXPECT_EQ(Uart.Transmitted, kReport) << Path;
  }
}

TEST(CommonLibraryImage, RunnerSerialLogHoldsTheReport) {
  for (const std::string &Path : ImageForms("uefiprobe")) {
    harness::ScratchDir Dir;
    std::string Log = Dir / "serial.log";
    // Here the image runs in the runner's own process, without the recorder, so this checks the
    // path from the UART to the log file.
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), "--serial-log", Log, Path});
    ASSERT_EQ(R.Exit, 0) << Path << "\n" << R.Err;
    EXPECT_EQ(harness::ReadFile(Log), kReport) << Path;
  }
}

// The PDB file name llvm-readobj reports for the image file, "" when it reports none.
std::string ReadobjDebugFileName(const std::string &Path) {
  harness::ProcessResult R = harness::RunProcess({FW_LLVM_READOBJ, "--coff-debug-directory", Path});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  const std::string Key = "PDBFileName: ";
  size_t At = R.Out.find(Key);
  if (At == std::string::npos) {
    return "";
  }
  // Skips the key and takes the rest of the line: "PDBFileName: uefiprobe.pdb" gives
  // "uefiprobe.pdb". Without a line end, substr stops at the end of the output.
  At += Key.size();
  return R.Out.substr(At, R.Out.find('\n', At) - At);
}

TEST(CommonLibraryImage, DebugFileNameAgreesWithReadobjOnOurOwnImages) {
  const struct {
    const char *Image;
    // The second image covers the case without a debug name, where readobj prints no such line.
    const char *Expected;
  } Cases[] = {{"uefiprobe", "uefiprobe.pdb"}, {"plainprobe", ""}};
  for (const auto &C : Cases) {
    std::string Path = FW_IMG_DIR "/" + std::string(C.Image) + ".efi";
    if (access(Path.c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no PE32+ images in this build";
    }
    std::string Peer = ReadobjDebugFileName(Path);
    EXPECT_EQ(Peer, C.Expected) << Path;

    platform::Platform &P = platform::CreatePlatform();
    EFI_HANDLE Image = nullptr;
    std::string Error;
    ASSERT_EQ(platform::LoadImageFromHostFile(Path, &Image, Error), EFI_SUCCESS)
        << Path << ": " << Error;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(P.BootServices.HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                            reinterpret_cast<VOID **>(&Loaded)),
              EFI_SUCCESS);
    // The search works on the image as laid out in memory, while readobj read the file. A null
    // result counts as "", the same value the helper above gives for no name.
    const CHAR8 *Name = FindImageDebugFileName(Loaded->ImageBase);
    EXPECT_EQ(Name == nullptr ? std::string() : std::string(Name), Peer) << Path;
    EXPECT_EQ(P.BootServices.UnloadImage(Image), EFI_SUCCESS);
  }
}

} // namespace
