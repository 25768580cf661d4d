// The fault handler that lets images run IN, OUT, INS, OUTS, RDMSR and WRMSR in a Linux process:
// these instructions fault in user mode; the handler decodes the one at the faulting address,
// performs it on the emulated port bus or MSR file, and resumes after it. Any other fault still
// ends the process as a crash, after the crash hook (terminal restore) has run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class PortBus;
class MsrFile;

struct TrappedInstruction {
  enum class Kind { In, Out, Ins, Outs, Rdmsr, Wrmsr };
  Kind Op = Kind::In;
  unsigned Width = 1;    // operand bytes: 1, 2 or 4 (MSR accesses: 8)
  bool PortInDx = false; // port from DX, else from the immediate byte
  uint8_t ImmediatePort = 0;
  bool Repeat = false; // REP prefix on INS/OUTS
  unsigned Length = 0; // bytes, prefixes included
};

// Decodes the instruction at Code. Returns false for anything the trap does not emulate.
// Reads no byte past the end of the instruction it accepts.
bool DecodeTrappedInstruction(const uint8_t *Code, TrappedInstruction &Out);

// Installs the SIGSEGV handler (once; later calls only change the targets) that routes trapped
// instructions to Ports and Msrs.
void InstallInstructionTrap(PortBus &Ports, MsrFile &Msrs);

// A routine run before a fatal fault takes its course (the console restores the terminal). It
// runs inside the signal handler, so it must be async-signal-safe.
void SetCrashHook(void (*Hook)());

} // namespace platform
