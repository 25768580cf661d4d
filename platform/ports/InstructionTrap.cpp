// The SIGSEGV handler that emulates port and MSR instructions.
#include "platform/ports/InstructionTrap.h"

#include "platform/ports/MsrFile.h"
#include "platform/ports/PortBus.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>

namespace platform {
namespace {

PortBus *gPorts;
MsrFile *gMsrs;
void (*gCrashHook)();
struct sigaction gPrevious;
bool gInstalled;

constexpr size_t kAltStackSize = 64 * 1024;

bool IsIgnorablePrefix(uint8_t B) {
  // Segment overrides that do not change a port access; CS/SS/DS/ES have no base in 64-bit mode.
  return B == 0x2E || B == 0x36 || B == 0x3E || B == 0x26;
}

greg_t &Reg(ucontext_t *Ctx, int R) {
  return Ctx->uc_mcontext.gregs[R];
}

void SetAccumulator(ucontext_t *Ctx, unsigned Width, uint32_t Value) {
  auto Rax = uint64_t(Reg(Ctx, REG_RAX));
  switch (Width) {
  case 1:
    Rax = (Rax & ~uint64_t(0xFF)) | (Value & 0xFF);
    break;
  case 2:
    Rax = (Rax & ~uint64_t(0xFFFF)) | (Value & 0xFFFF);
    break;
  default:
    Rax = Value; // a 32-bit result clears the upper half
    break;
  }
  Reg(Ctx, REG_RAX) = greg_t(Rax);
}

void CopyOut(void *Destination, uint32_t Value, unsigned Width) {
  std::memcpy(Destination, &Value, Width);
}

uint32_t CopyIn(const void *Source, unsigned Width) {
  uint32_t Value = 0;
  std::memcpy(&Value, Source, Width);
  return Value;
}

void Execute(const TrappedInstruction &I, ucontext_t *Ctx) {
  auto Port = uint16_t(I.PortInDx ? uint64_t(Reg(Ctx, REG_RDX)) & 0xFFFF : I.ImmediatePort);
  uint32_t Mask = I.Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * I.Width)) - 1;
  switch (I.Op) {
  case TrappedInstruction::Kind::In:
    SetAccumulator(Ctx, I.Width, gPorts->Read(Port, I.Width) & Mask);
    break;
  case TrappedInstruction::Kind::Out:
    gPorts->Write(Port, I.Width, uint32_t(Reg(Ctx, REG_RAX)) & Mask);
    break;
  case TrappedInstruction::Kind::Ins:
  case TrappedInstruction::Kind::Outs: {
    bool Down = (uint64_t(Reg(Ctx, REG_EFL)) & 0x400) != 0; // direction flag
    uint64_t Count = I.Repeat ? uint64_t(Reg(Ctx, REG_RCX)) : 1;
    int Index = I.Op == TrappedInstruction::Kind::Ins ? REG_RDI : REG_RSI;
    for (; Count > 0; --Count) {
      auto *Mem = reinterpret_cast<uint8_t *>(Reg(Ctx, Index));
      if (I.Op == TrappedInstruction::Kind::Ins) {
        CopyOut(Mem, gPorts->Read(Port, I.Width), I.Width);
      } else {
        gPorts->Write(Port, I.Width, CopyIn(Mem, I.Width));
      }
      Reg(Ctx, Index) = greg_t(Down ? Mem - I.Width : Mem + I.Width);
      if (I.Repeat) {
        Reg(Ctx, REG_RCX) = greg_t(Count - 1);
      }
    }
    break;
  }
  case TrappedInstruction::Kind::Rdmsr: {
    uint64_t V = gMsrs->Read(uint32_t(Reg(Ctx, REG_RCX)));
    Reg(Ctx, REG_RAX) = greg_t(V & 0xFFFFFFFFu);
    Reg(Ctx, REG_RDX) = greg_t(V >> 32);
    break;
  }
  case TrappedInstruction::Kind::Wrmsr:
    gMsrs->Write(uint32_t(Reg(Ctx, REG_RCX)),
                 (uint64_t(Reg(Ctx, REG_RDX)) << 32) | (uint64_t(Reg(Ctx, REG_RAX)) & 0xFFFFFFFFu));
    break;
  }
  Reg(Ctx, REG_RIP) += I.Length;
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Ctx = static_cast<ucontext_t *>(Context);
  // Privileged instructions raise a general-protection fault, which the kernel reports as
  // SI_KERNEL; a bad memory access (or a jump to one) does not, and is never decoded.
  if (Info->si_code == SI_KERNEL && gPorts != nullptr) {
    TrappedInstruction I;
    if (DecodeTrappedInstruction(reinterpret_cast<const uint8_t *>(Reg(Ctx, REG_RIP)), I)) {
      Execute(I, Ctx);
      return;
    }
  }
  // A real crash: restore what the user needs, then let the previous handler (the sanitizer's)
  // or the default action have the re-executed fault.
  if (gCrashHook != nullptr) {
    gCrashHook();
  }
  sigaction(Signal, &gPrevious, nullptr);
}

} // namespace

bool DecodeTrappedInstruction(const uint8_t *Code, TrappedInstruction &Out) {
  TrappedInstruction I;
  bool OperandSize16 = false;
  bool Segment = false; // an FS/GS override or address-size prefix: refused on string forms
  unsigned N = 0;
  for (; N < 14; ++N) {
    uint8_t B = Code[N];
    if (B == 0x66) {
      OperandSize16 = true;
    } else if (B == 0xF3 || B == 0xF2) {
      I.Repeat = true;
    } else if (B == 0x64 || B == 0x65 || B == 0x67) {
      Segment = true;
    } else if (!IsIgnorablePrefix(B)) {
      break;
    }
  }
  if ((Code[N] & 0xF0) == 0x40) {
    ++N; // REX does not change the operand size of these instructions
  }
  uint8_t Op = Code[N];
  unsigned Wide = OperandSize16 ? 2 : 4;
  switch (Op) {
  case 0xE4:
  case 0xE5:
  case 0xE6:
  case 0xE7:
    I.Op = Op < 0xE6 ? TrappedInstruction::Kind::In : TrappedInstruction::Kind::Out;
    I.Width = (Op & 1) ? Wide : 1;
    I.ImmediatePort = Code[N + 1];
    I.Length = N + 2;
    break;
  case 0xEC:
  case 0xED:
  case 0xEE:
  case 0xEF:
    I.Op = Op < 0xEE ? TrappedInstruction::Kind::In : TrappedInstruction::Kind::Out;
    I.Width = (Op & 1) ? Wide : 1;
    I.PortInDx = true;
    I.Length = N + 1;
    break;
  case 0x6C:
  case 0x6D:
  case 0x6E:
  case 0x6F:
    if (Segment) {
      return false;
    }
    I.Op = Op < 0x6E ? TrappedInstruction::Kind::Ins : TrappedInstruction::Kind::Outs;
    I.Width = (Op & 1) ? Wide : 1;
    I.PortInDx = true;
    I.Length = N + 1;
    break;
  case 0x0F:
    if (Code[N + 1] != 0x30 && Code[N + 1] != 0x32) {
      return false;
    }
    I.Op = Code[N + 1] == 0x32 ? TrappedInstruction::Kind::Rdmsr : TrappedInstruction::Kind::Wrmsr;
    I.Width = 8;
    I.Length = N + 2;
    break;
  default:
    return false;
  }
  if (I.Repeat && I.Op != TrappedInstruction::Kind::Ins && I.Op != TrappedInstruction::Kind::Outs) {
    I.Repeat = false; // REP on a non-string instruction has no effect
  }
  Out = I;
  return true;
}

void InstallInstructionTrap(PortBus &Ports, MsrFile &Msrs) {
  gPorts = &Ports;
  gMsrs = &Msrs;
  if (gInstalled) {
    return;
  }
  // An alternate stack, so that a stack overflow still reaches the crash hook.
  void *Stack =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Stack != MAP_FAILED) {
    stack_t Alt{};
    Alt.ss_sp = Stack;
    Alt.ss_size = kAltStackSize;
    sigaltstack(&Alt, nullptr);
  }
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &gPrevious);
  gInstalled = true;
}

void SetCrashHook(void (*Hook)()) {
  gCrashHook = Hook;
}

} // namespace platform
