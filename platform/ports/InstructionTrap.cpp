// The SIGSEGV handler that emulates privileged instructions, the HLT trampoline, and the fault
// handlers that report a crash in an image.
#include "platform/ports/InstructionTrap.h"

#include "platform/core/CoreInternal.h"
#include "platform/core/Events.h"
#include "platform/ports/FaultReport.h"
#include "platform/ports/MsrFile.h"
#include "platform/ports/PortBus.h"

#include <cpuid.h>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// HLT lands here, on the image's stack, below a 128-byte red zone and the return address the
// trap pushed. Everything the wait may change is saved: the flags, the registers a SysV call
// clobbers, and the x87/SSE state; `ret $128` then steps back over the red zone.
extern "C" void PlatformHaltTrampoline();
extern "C" __attribute__((visibility("hidden"), used)) void PlatformHaltWait();
asm(R"(
  .text
  .p2align 4
  .globl PlatformHaltTrampoline
  .hidden PlatformHaltTrampoline
  .type PlatformHaltTrampoline, @function
PlatformHaltTrampoline:
  pushfq
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rsi
  pushq %rdi
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  pushq %rbx
  movq %rsp, %rbx
  andq $-64, %rsp
  subq $512, %rsp
  fxsave64 (%rsp)
  cld
  call PlatformHaltWait
  fxrstor64 (%rsp)
  movq %rbx, %rsp
  popq %rbx
  popq %r11
  popq %r10
  popq %r9
  popq %r8
  popq %rdi
  popq %rsi
  popq %rdx
  popq %rcx
  popq %rax
  popfq
  ret $128
  .size PlatformHaltTrampoline, .-PlatformHaltTrampoline
)");

// Waits as a halted CPU does: until the next timer deadline or a key (the console's idle wait),
// then lets the timers that came due fire.
void PlatformHaltWait() {
  platform::core::Idle();
  platform::DispatchTimers();
}

namespace platform {
namespace {

PortBus *gPorts;
MsrFile *gMsrs;
void (*gCrashHook)();
bool gInstalled;
bool gInterruptFlag = true;

// The handlers the trap replaced, by signal, so that a fault outside the images takes its course.
constexpr int kFaultSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
struct sigaction gPrevious[sizeof kFaultSignals / sizeof kFaultSignals[0]];

// Identity-mapped page tables for CR3: a PML4 whose first entry leads to a table of 1 GiB pages.
alignas(4096) uint64_t gPml4[512];
alignas(4096) uint64_t gPdpt[512];

uint64_t PageTableRoot() {
  if (gPml4[0] == 0) {
    for (uint64_t I = 0; I < 512; ++I) {
      gPdpt[I] = (I << 30) | 0x83; // present, writable, 1 GiB page
    }
    gPml4[0] = reinterpret_cast<uint64_t>(gPdpt) | 0x3;
  }
  return reinterpret_cast<uint64_t>(gPml4);
}

// The general registers in the order of their encoding (RAX = 0 ... R15 = 15).
constexpr int kGeneralRegisters[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                       REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                       REG_R12, REG_R13, REG_R14, REG_R15};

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
  case TrappedInstruction::Kind::Cli:
  case TrappedInstruction::Kind::Sti:
    gInterruptFlag = I.Op == TrappedInstruction::Kind::Sti;
    break;
  case TrappedInstruction::Kind::ReadCr:
    Reg(Ctx, kGeneralRegisters[I.Destination]) = greg_t(ControlRegisterValue(I.ControlRegister));
    break;
  case TrappedInstruction::Kind::Hlt: {
    // Call the trampoline as if from the instruction after HLT, past the red zone.
    auto Rsp = uint64_t(Reg(Ctx, REG_RSP)) - 128 - 8;
    auto Return = uint64_t(Reg(Ctx, REG_RIP)) + I.Length;
    std::memcpy(reinterpret_cast<void *>(Rsp), &Return, sizeof Return);
    Reg(Ctx, REG_RSP) = greg_t(Rsp);
    Reg(Ctx, REG_RIP) = greg_t(reinterpret_cast<uint64_t>(&PlatformHaltTrampoline));
    return;
  }
  }
  Reg(Ctx, REG_RIP) += I.Length;
}

struct sigaction &PreviousAction(int Signal) {
  size_t I = 0;
  while (I + 1 < sizeof kFaultSignals / sizeof kFaultSignals[0] && kFaultSignals[I] != Signal) {
    ++I;
  }
  return gPrevious[I];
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
  // A real crash. In an image: the report, the terminal restored, and the documented status.
  // Elsewhere: restore what the user needs, then let the previous handler (the sanitizer's) or
  // the default action have the re-executed fault.
  // The terminal is restored first, so that the report is a line of its own on it.
  if (gCrashHook != nullptr) {
    gCrashHook();
  }
  if (ReportImageFault(Signal, uint64_t(Reg(Ctx, REG_RIP)),
                       reinterpret_cast<uint64_t>(Info->si_addr))) {
    _exit(kFaultExitStatus);
  }
  sigaction(Signal, &PreviousAction(Signal), nullptr);
}

} // namespace

bool DecodeTrappedInstruction(const uint8_t *Code, TrappedInstruction &Out) {
  TrappedInstruction I;
  bool OperandSize16 = false;
  bool Segment = false; // an FS/GS override or address-size prefix: refused on string forms
  uint8_t Rex = 0;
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
    Rex = Code[N];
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
  case 0xF4:
  case 0xFA:
  case 0xFB:
    I.Op = Op == 0xF4   ? TrappedInstruction::Kind::Hlt
           : Op == 0xFA ? TrappedInstruction::Kind::Cli
                        : TrappedInstruction::Kind::Sti;
    I.Length = N + 1;
    break;
  case 0x0F:
    if (Code[N + 1] == 0x20) {
      // MOV r64, CRn: the ModRM's reg field (with REX.R) names the CR, r/m (with REX.B) the
      // destination; the mod bits are ignored, as the processor does.
      uint8_t ModRm = Code[N + 2];
      unsigned Cr = ((ModRm >> 3) & 7) | ((Rex & 0x4) ? 8 : 0);
      if (Cr != 0 && Cr != 2 && Cr != 3 && Cr != 4 && Cr != 8) {
        return false;
      }
      I.Op = TrappedInstruction::Kind::ReadCr;
      I.ControlRegister = Cr;
      I.Destination = (ModRm & 7) | ((Rex & 0x1) ? 8 : 0);
      I.Width = 8;
      I.Length = N + 3;
      break;
    }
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
  gInterruptFlag = true;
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
  for (size_t I = 0; I < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++I) {
    sigaction(kFaultSignals[I], &Action, &gPrevious[I]);
  }
  gInstalled = true;
}

bool InterruptFlag() {
  return gInterruptFlag;
}

uint64_t ControlRegisterValue(unsigned Register) {
  switch (Register) {
  case 0:
    // PG, AM, WP, NE, ET, MP, PE.
    return 0x80050033u;
  case 3:
    return PageTableRoot();
  case 4: {
    // PAE, PGE, OSFXSR, OSXMMEXCPT, and OSXSAVE when the host's kernel turned XSAVE on.
    uint64_t Value = 0x6A0;
    unsigned A = 0, B = 0, C = 0, D = 0;
    if (__get_cpuid(1, &A, &B, &C, &D) && (C & bit_OSXSAVE) != 0) {
      Value |= uint64_t(1) << 18;
    }
    return Value;
  }
  default:
    return 0; // CR2 (no page fault happened), CR8 (no interrupt masked by priority)
  }
}

void SetCrashHook(void (*Hook)()) {
  gCrashHook = Hook;
}

} // namespace platform
