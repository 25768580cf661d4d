// The fault handler that lets images run the privileged instructions a firmware runs in a Linux
// process: IN, OUT, INS, OUTS, RDMSR, WRMSR, HLT, CLI, STI and reads of CR0, CR2, CR3, CR4 and
// CR8 fault in user mode; the handler decodes the one at the faulting address, performs it on
// the emulated port bus, MSR file, interrupt flag or control registers, and resumes after it.
// HLT cannot wait inside the handler (a trapped instruction in a timer notification would fault
// again with the signal blocked), so the handler makes the image call a trampoline that waits
// for the next timer or key with every register preserved. Any other fault in a loaded image
// prints the one-line report of FaultReport.h and ends the run; a fault elsewhere still takes
// its course (the sanitizer's handler or a core dump), after the crash hook.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class PortBus;
class MsrFile;

struct TrappedInstruction {
  enum class Kind { In, Out, Ins, Outs, Rdmsr, Wrmsr, Hlt, Cli, Sti, ReadCr };
  Kind Op = Kind::In;
  unsigned Width = 1;    // operand bytes: 1, 2 or 4 (MSR accesses and CR reads: 8)
  bool PortInDx = false; // port from DX, else from the immediate byte
  uint8_t ImmediatePort = 0;
  bool Repeat = false;          // REP prefix on INS/OUTS
  unsigned ControlRegister = 0; // ReadCr: which CR
  unsigned Destination = 0;     // ReadCr: the general register, 0 (RAX) to 15 (R15)
  unsigned Length = 0;          // bytes, prefixes included
};

// Decodes the instruction at Code. Returns false for anything the trap does not emulate.
// Reads no byte past the end of the instruction it accepts.
bool DecodeTrappedInstruction(const uint8_t *Code, TrappedInstruction &Out);

// Installs the SIGSEGV handler (once; later calls only change the targets) that routes trapped
// instructions to Ports and Msrs, and the handlers of SIGILL, SIGBUS and SIGFPE that report
// faults in images. Sets the interrupt flag.
void InstallInstructionTrap(PortBus &Ports, MsrFile &Msrs);

// The interrupt flag CLI clears and STI sets. It is the images' own state: timers fire by the
// task priority level, as they do in a firmware that keeps interrupts on below TPL_HIGH_LEVEL.
bool InterruptFlag();

// What a CR read answers: paging, protection and SSE on, as in long mode; CR3 holds the
// platform's identity-mapped page tables (1 GiB pages over the first 512 GiB).
uint64_t ControlRegisterValue(unsigned Register);

// A routine run before a fatal fault takes its course (the console restores the terminal). It
// runs inside the signal handler, so it must be async-signal-safe.
void SetCrashHook(void (*Hook)());

} // namespace platform
