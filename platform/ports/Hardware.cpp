// The emulated machine hardware and its start-up.
#include "platform/ports/Hardware.h"

#include "platform/ports/InstructionTrap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// Function-local statics: the hardware outlives every image, and is built on first use.
struct Machine {
  PortBus Bus;
  MsrFile Msr;
  Uart16550 Uart;
  Cmos Rtc;
  PmTimer Timer;
  // The descriptor is owned here and closed by ConfigureHardware; the UART merely holds a copy of
  // the number. -1 means no log is open.
  int LogFd = -1;
};

Machine &TheMachine() {
  static Machine *M = new Machine; // never destroyed: images may still run at exit
  return *M;
}

} // namespace

// Opens the new log before touching the old one, so a failed open leaves the previous log in use.
// An empty path keeps Fd at -1, which still closes the old log and makes the UART drop its output.
bool ConfigureHardware(const HardwareConfig &Config, std::string &Error) {
  Machine &M = TheMachine();
  int Fd = -1;
  if (!Config.SerialLogPath.empty()) {
    Fd = ::open(Config.SerialLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (Fd < 0) {
      Error = "cannot open the serial log '" + Config.SerialLogPath + "': " + std::strerror(errno);
      return false;
    }
  }
  if (M.LogFd >= 0) {
    ::close(M.LogFd);
  }
  M.LogFd = Fd;
  M.Uart.SetLog(Fd);
  return true;
}

void StartHardware(Platform &) {
  Machine &M = TheMachine();
  // Attach refuses overlapping ranges, so a restart needs an empty bus. This also removes devices
  // other areas attached; they must attach again after this call.
  M.Bus.Clear();
  M.Msr.Clear();
  M.Uart.Reset();
  M.Rtc.Reset();
  Uart16550 *Uart = &M.Uart;
  // Handlers receive absolute ports while the UART takes offsets: port 0x3FD becomes 5, the line
  // status register. The captured pointer stays valid because the machine is never destroyed.
  M.Bus.Attach({Uart16550::kCom1, 8, 1,
                [Uart](uint16_t Port, unsigned) { return Uart->Read(Port - Uart16550::kCom1); },
                [Uart](uint16_t Port, unsigned, uint32_t V) {
                  Uart->Write(Port - Uart16550::kCom1, uint8_t(V));
                }});
  Cmos *Rtc = &M.Rtc;
  M.Bus.Attach({Cmos::kIndexPort, 2, 1,
                [Rtc](uint16_t Port, unsigned) { return Rtc->ReadPort(Port); },
                [Rtc](uint16_t Port, unsigned, uint32_t V) { Rtc->WritePort(Port, uint8_t(V)); }});
  M.Timer.Reset();
  PmTimer *Timer = &M.Timer;
  // A 4-byte read is taken whole, so the count comes from a single Read.
  M.Bus.Attach({kAcpiPmTimerPort, 4, 4, [Timer](uint16_t, unsigned) { return Timer->Read(); },
                [](uint16_t, unsigned, uint32_t) {}});
  InstallInstructionTrap(M.Bus, M.Msr);
}

PortBus &Ports() {
  return TheMachine().Bus;
}
MsrFile &Msrs() {
  return TheMachine().Msr;
}
Uart16550 &DebugUart() {
  return TheMachine().Uart;
}
Cmos &CmosClock() {
  return TheMachine().Rtc;
}

} // namespace platform
