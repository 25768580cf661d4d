// The port and MSR trap, the port bus, the UART and the CMOS clock: instructions executed in this
// process reach the emulated devices, with the register effects of the real instructions.
#include "platform/core/Clock.h"
#include "platform/ports/Cmos.h"
#include "platform/ports/InstructionTrap.h"
#include "platform/ports/MsrFile.h"
#include "platform/ports/PortBus.h"
#include "platform/ports/Uart16550.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::TrappedInstruction;
using Kind = TrappedInstruction::Kind;

// One encoding with the fields the decoder must produce from it. Imm counts only when Dx is false.
struct DecodeCase {
  const char *Name;
  std::vector<uint8_t> Bytes;
  Kind Op;
  unsigned Width;
  bool Dx;
  uint8_t Imm;
  bool Repeat;
  unsigned Length;
};

// Feeds bytes straight to the decoder, so nothing faults here. Bit 0 of a port opcode picks the
// width: 0xEC is one byte, 0xED is four, or two after a 0x66 prefix. The REX case shows that 0x48
// does not widen OUT beyond four bytes.
TEST(InstructionTrap, DecodesEveryPortAndMsrForm) {
  const DecodeCase Cases[] = {
      {"in al, imm8", {0xE4, 0x71}, Kind::In, 1, false, 0x71, false, 2},
      {"in eax, imm8", {0xE5, 0x80}, Kind::In, 4, false, 0x80, false, 2},
      {"in ax, imm8", {0x66, 0xE5, 0x80}, Kind::In, 2, false, 0x80, false, 3},
      {"out imm8, al", {0xE6, 0x70}, Kind::Out, 1, false, 0x70, false, 2},
      {"out imm8, ax", {0x66, 0xE7, 0x70}, Kind::Out, 2, false, 0x70, false, 3},
      {"in al, dx", {0xEC}, Kind::In, 1, true, 0, false, 1},
      {"in eax, dx", {0xED}, Kind::In, 4, true, 0, false, 1},
      {"out dx, al", {0xEE}, Kind::Out, 1, true, 0, false, 1},
      {"out dx, ax", {0x66, 0xEF}, Kind::Out, 2, true, 0, false, 2},
      {"out dx, eax with REX", {0x48, 0xEF}, Kind::Out, 4, true, 0, false, 2},
      {"rep outsb", {0xF3, 0x6E}, Kind::Outs, 1, true, 0, true, 2},
      {"rep insw", {0x66, 0xF3, 0x6D}, Kind::Ins, 2, true, 0, true, 3},
      {"insd", {0x6D}, Kind::Ins, 4, true, 0, false, 1},
      {"rdmsr", {0x0F, 0x32}, Kind::Rdmsr, 8, false, 0, false, 2},
      {"wrmsr", {0x0F, 0x30}, Kind::Wrmsr, 8, false, 0, false, 2},
      {"ds: out dx, al", {0x3E, 0xEE}, Kind::Out, 1, true, 0, false, 2},
  };
  for (const DecodeCase &C : Cases) {
    TrappedInstruction I;
    // The decoder fills its output just before returning true, so after a refusal the checks below
    // would compare default values.
    ASSERT_TRUE(platform::DecodeTrappedInstruction(C.Bytes.data(), I)) << C.Name;
    EXPECT_EQ(I.Op, C.Op) << C.Name;
    EXPECT_EQ(I.Width, C.Width) << C.Name;
    EXPECT_EQ(I.PortInDx, C.Dx) << C.Name;
    if (!C.Dx) {
      EXPECT_EQ(I.ImmediatePort, C.Imm) << C.Name;
    }
    EXPECT_EQ(I.Repeat, C.Repeat) << C.Name;
    EXPECT_EQ(I.Length, C.Length) << C.Name;
  }
}

// In the CR reads the ModRM byte carries both numbers: 0xDB is 11 011 011, so reg 3 names CR3 and
// r/m 3 names RBX. REX.B adds 8 to the destination, turning r/m 1 of 0xD1 into R9, and REX.R adds
// 8 to the control register, turning CR0 into CR8.
TEST(InstructionTrap, DecodesHaltInterruptFlagAndControlRegisterReads) {
  struct CrCase {
    const char *Name;
    std::vector<uint8_t> Bytes;
    Kind Op;
    unsigned Cr;
    // Numbered by processor encoding, not alphabetically: RCX is 1 and RBX is 3.
    unsigned Destination;
    unsigned Length;
  };
  const CrCase Cases[] = {
      {"hlt", {0xF4}, Kind::Hlt, 0, 0, 1},
      {"cli", {0xFA}, Kind::Cli, 0, 0, 1},
      {"sti", {0xFB}, Kind::Sti, 0, 0, 1},
      {"mov rax, cr0", {0x0F, 0x20, 0xC0}, Kind::ReadCr, 0, 0, 3},
      {"mov rbx, cr3", {0x0F, 0x20, 0xDB}, Kind::ReadCr, 3, 3, 3},
      {"mov rcx, cr4", {0x0F, 0x20, 0xE1}, Kind::ReadCr, 4, 1, 3},
      {"mov r9, cr2 (REX.B)", {0x41, 0x0F, 0x20, 0xD1}, Kind::ReadCr, 2, 9, 4},
      {"mov rax, cr8 (REX.R)", {0x44, 0x0F, 0x20, 0xC0}, Kind::ReadCr, 8, 0, 4},
  };
  for (const CrCase &C : Cases) {
    TrappedInstruction I;
    ASSERT_TRUE(platform::DecodeTrappedInstruction(C.Bytes.data(), I)) << C.Name;
    EXPECT_EQ(I.Op, C.Op) << C.Name;
    EXPECT_EQ(I.ControlRegister, C.Cr) << C.Name;
    EXPECT_EQ(I.Destination, C.Destination) << C.Name;
    EXPECT_EQ(I.Length, C.Length) << C.Name;
  }
}

// A refusal is what makes the fault handler treat an instruction as a crash, so accepting one of
// these by mistake would hide a real fault.
TEST(InstructionTrap, RefusesWhatItDoesNotEmulate) {
  const std::vector<std::vector<uint8_t>> Refused = {
      {0x0F, 0x22, 0xC0}, // mov cr0, rax: control registers are read-only here
      {0x0F, 0x20, 0xC8}, // mov rax, cr1 does not exist
      {0x0F, 0x09},       // wbinvd
      {0x0F, 0xA2},       // cpuid runs natively and is never trapped
      {0x0F, 0x01, 0xF8}, // swapgs
      {0x8B, 0x00},       // an ordinary load (a bad pointer is a crash)
      {0x64, 0x6E},       // outsb from fs: a segment base the trap does not know
      {0x67, 0x6C},       // insb with 32-bit addresses
  };
  for (const auto &Bytes : Refused) {
    TrappedInstruction I;
    // The cast prints the first byte as a number; a uint8_t would be streamed as a character.
    EXPECT_FALSE(platform::DecodeTrappedInstruction(Bytes.data(), I)) << int(Bytes[0]);
  }
}

// A bus with a recording device at 0x80-0x8F taking every width whole, and a byte-wide register
// bank at 0x90-0x93.
struct TrapFixture : ::testing::Test {
  // One callback of the recording device. For a read, Value is the answer the device gave, before
  // the trap narrows it to the operand width.
  struct Access {
    bool Write;
    uint16_t Port;
    unsigned Width;
    uint32_t Value;
  };
  platform::PortBus Bus;
  platform::MsrFile Msrs;
  std::vector<Access> Log;
  // The recording device returns this in full for any width, so a test can see that the trap keeps
  // just the bytes the instruction asked for.
  uint32_t NextRead = 0;
  // Four different bytes, so that a wrong byte order in a split access shows up.
  uint8_t Bank[4] = {0x11, 0x22, 0x33, 0x44};

  // Each test has its own fixture, so the trap must be pointed at the new Bus and Msrs every time.
  // The signal handlers themselves are installed once per process. The call also sets the
  // interrupt flag, which the flag test relies on.
  void SetUp() override {
    Bus.Attach({0x80, 16, 1 | 2 | 4,
                [this](uint16_t P, unsigned W) {
                  Log.push_back({false, P, W, NextRead});
                  return NextRead;
                },
                [this](uint16_t P, unsigned W, uint32_t V) {
                  Log.push_back({true, P, W, V});
                }});
    Bus.Attach({0x90, 4, 1, [this](uint16_t P, unsigned) { return uint32_t(Bank[P - 0x90]); },
                [this](uint16_t P, unsigned, uint32_t V) { Bank[P - 0x90] = uint8_t(V); }});
    platform::InstallInstructionTrap(Bus, Msrs);
  }
};

// These instructions really execute: each faults in user mode, and the SIGSEGV handler decodes it,
// writes to Bus and resumes behind it. The first uses the immediate port form, the other two take
// the port from DX.
TEST_F(TrapFixture, OutInstructionsReachTheDeviceWithTheirWidth) {
  asm volatile("outb %%al, $0x81" ::"a"(0x5A));
  asm volatile("outw %%ax, %%dx" ::"a"(0xBEEF), "d"(0x82));
  asm volatile("outl %%eax, %%dx" ::"a"(0xCAFEF00D), "d"(0x84));
  // Stops the test on a wrong count, because the lines below index Log.
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_TRUE(Log[0].Write && Log[0].Port == 0x81 && Log[0].Width == 1 && Log[0].Value == 0x5A);
  EXPECT_TRUE(Log[1].Port == 0x82 && Log[1].Width == 2 && Log[1].Value == 0xBEEF);
  EXPECT_TRUE(Log[2].Port == 0x84 && Log[2].Width == 4 && Log[2].Value == 0xCAFEF00D);
}

TEST_F(TrapFixture, InInstructionsSetOnlyTheirPartOfRax) {
  NextRead = 0xA1B2C3D4;
  uint64_t Rax = 0x1122334455667788;
  // The "+a" constraint loads the old value into RAX first, so the bytes the instruction must
  // leave alone can be checked. Here 0x88 alone becomes 0xD4.
  asm volatile("inb $0x80, %%al" : "+a"(Rax));
  EXPECT_EQ(Rax, 0x11223344556677D4u);
  Rax = 0x1122334455667788;
  asm volatile("inw %%dx, %%ax" : "+a"(Rax) : "d"(0x80));
  EXPECT_EQ(Rax, 0x112233445566C3D4u);
  Rax = 0x1122334455667788;
  asm volatile("inl %%dx, %%eax" : "+a"(Rax) : "d"(0x80));
  EXPECT_EQ(Rax, 0xA1B2C3D4u); // a 32-bit result clears the upper half
}

TEST_F(TrapFixture, WideAccessToAByteDeviceIsSplitAndUnclaimedPortsFloat) {
  uint32_t V;
  // The bank takes single bytes, so the bus makes four reads and puts port 0x90 lowest: 0x11 |
  // 0x22 << 8 | 0x33 << 16 | 0x44 << 24.
  asm volatile("inl %%dx, %%eax" : "=a"(V) : "d"(0x90));
  EXPECT_EQ(V, 0x44332211u);
  asm volatile("outw %%ax, %%dx" ::"a"(0xBBAA), "d"(0x92));
  EXPECT_EQ(Bank[2], 0xAA);
  EXPECT_EQ(Bank[3], 0xBB);
  // The tied input zeroes EAX beforehand, since a 16-bit IN leaves the upper half unchanged; the
  // check then masks it out.
  asm volatile("inw %%dx, %%ax" : "=a"(V) : "d"(0x1234), "0"(0));
  EXPECT_EQ(V & 0xFFFF, 0xFFFFu);
  asm volatile("outb %%al, %%dx" ::"a"(1), "d"(0x1234)); // dropped, no crash
}

TEST_F(TrapFixture, StringInstructionsRepeatAndAdvanceTheirPointers) {
  const char Text[] = "abc";
  const char *Src = Text;
  uint64_t Count = 3;
  // One fault serves the whole repeat: the handler loops on RCX, steps RSI by one byte per
  // transfer, and writes both registers back. The direction flag is clear, as the ABI requires, so
  // the pointer moves upwards.
  asm volatile("rep outsb" : "+S"(Src), "+c"(Count) : "d"(0x83) : "memory");
  EXPECT_EQ(Src, Text + 3);
  EXPECT_EQ(Count, 0u);
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Value, uint32_t('a'));
  EXPECT_EQ(Log[2].Value, uint32_t('c'));

  NextRead = 0x1234;
  uint16_t Buffer[2] = {};
  uint16_t *Dst = Buffer;
  Count = 2;
  // Two transfers of two bytes move RDI by four bytes, which is two elements of Buffer.
  asm volatile("rep insw" : "+D"(Dst), "+c"(Count) : "d"(0x80) : "memory");
  EXPECT_EQ(Dst, Buffer + 2);
  EXPECT_EQ(Buffer[0], 0x1234);
  EXPECT_EQ(Buffer[1], 0x1234);
}

TEST_F(TrapFixture, MsrInstructionsUseTheMsrFile) {
  // WRMSR takes its value split over EDX:EAX, so 0x00070106 becomes the upper half of the stored
  // 64 bits.
  asm volatile("wrmsr" ::"c"(0x277), "a"(0x07040600), "d"(0x00070106));
  EXPECT_EQ(Msrs.Read(0x277), 0x0007010607040600u);
  uint32_t Lo = 1, Hi = 1;
  asm volatile("rdmsr" : "=a"(Lo), "=d"(Hi) : "c"(0x277));
  EXPECT_EQ(Lo, 0x07040600u);
  EXPECT_EQ(Hi, 0x00070106u);
  asm volatile("rdmsr" : "=a"(Lo), "=d"(Hi) : "c"(0x1B));
  EXPECT_EQ(Lo | Hi, 0u); // never written
}

// Runs inside the signal handler, hence write instead of stdio, which is not async-signal-safe. It
// writes to descriptor 2 because EXPECT_DEATH matches the child's stderr, and leaves out the
// terminating zero.
void MarkCrash() {
  const char Marker[] = "crash hook ran\n";
  (void)!write(2, Marker, sizeof Marker - 1);
}

TEST_F(TrapFixture, InterruptFlagAndControlRegistersAnswerAsInLongMode) {
  EXPECT_TRUE(platform::InterruptFlag());
  // CLI changes the trap's own flag, not the host processor's, so the test process can be
  // interrupted as before.
  asm volatile("cli");
  EXPECT_FALSE(platform::InterruptFlag());
  asm volatile("sti");
  EXPECT_TRUE(platform::InterruptFlag());

  uint64_t Cr0 = 0, Cr3 = 0, Cr4 = 0, R9 = 1, Cr8 = 1;
  asm volatile("mov %%cr0, %0" : "=r"(Cr0));
  // Fixing RBX as the destination checks that the handler maps encoding 3 to the right saved
  // register.
  asm volatile("mov %%cr3, %%rbx" : "=b"(Cr3));
  asm volatile("mov %%cr4, %0" : "=r"(Cr4));
  // Going through R9 forces a REX.B prefix, so a register from the upper eight is written too.
  asm volatile("mov %%cr2, %%r9\n\tmov %%r9, %0" : "=r"(R9) : : "r9");
  asm volatile("mov %%cr8, %0" : "=r"(Cr8));
  // Bit 31 is PG and bit 0 is PE.
  EXPECT_EQ(Cr0 & 0x80000001u, 0x80000001u) << "paging and protection on";
  EXPECT_NE(Cr4 & 0x20, 0u) << "PAE, which long mode needs";
  EXPECT_NE(Cr4 & 0x200, 0u) << "SSE enabled";
  EXPECT_EQ(R9, 0u);
  EXPECT_EQ(Cr8, 0u);
  // CR3 leads to page tables that map the firmware's addresses onto themselves.
  ASSERT_EQ(Cr3 & 0xFFF, 0u);
  // The tables are ordinary arrays in this process, so the value in CR3 can be used as a pointer.
  auto *Pml4 = reinterpret_cast<const uint64_t *>(Cr3);
  ASSERT_EQ(Pml4[0] & 1, 1u);
  // The low 12 bits of an entry hold flags; clearing them leaves the address of the next table.
  auto *Pdpt = reinterpret_cast<const uint64_t *>(Pml4[0] & ~uint64_t(0xFFF));
  // Each entry covers 1 GiB, so address bits 30 and up select it. The first probe uses entry 0;
  // 0x1234567890 >> 30 is 72, whose page starts at 0x1200000000.
  for (uint64_t Probe : {uint64_t(0x12345678), uint64_t(0x1234567890)}) {
    uint64_t Entry = Pdpt[(Probe >> 30) & 511];
    // Bit 0 marks the entry present and bit 7 makes it a page rather than a link to another table.
    EXPECT_EQ(Entry & 0x81, 0x81u) << "a present 1 GiB page";
    EXPECT_EQ(Entry & ~uint64_t(0x3FFFFFFF), Probe & ~uint64_t(0x3FFFFFFF));
  }
}

int gTicks = 0;
void EFIAPI CountTick(EFI_EVENT, VOID *) {
  ++gTicks;
}

// HLT is resumed in a trampoline that makes a normal C call, so the test loads registers such a
// call may clobber, plus a floating-point value, and compares them afterwards. The virtual clock
// makes the wait independent of real time.
TEST(HaltInstruction, WaitsForTheNextTimerWithEveryRegisterKept) {
  platform::PlatformConfig Config;
  Config.VirtualClock = true;
  platform::Platform &P = platform::CreatePlatform(Config);
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(P.BootServices.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick,
                                       nullptr, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(P.BootServices.SetTimer(Timer, TimerRelative, 50000), EFI_SUCCESS); // 5 ms
  gTicks = 0;
  uint64_t Before = platform::Now();
  // R8 and R11 have no constraint letter of their own, so register variables pin them.
  register uint64_t R8 asm("r8") = 0x8888;
  register uint64_t R11 asm("r11") = 0xBBBB;
  uint64_t A = 0xAAAA, C = 0xCCCC, D = 0xDDDD, Si = 0x5151, Di = 0xD1D1;
  double X = 2.5;
  int Halts = 0;
  // The bound turns a halt that returns without firing the timer into a failed check instead of an
  // endless loop.
  while (gTicks == 0 && Halts < 100) {
    // The "+" constraints make the compiler load the values before HLT and take them back from the
    // registers after it. The memory clobber makes it read gTicks again, which changes behind its
    // back.
    asm volatile("hlt"
                 : "+a"(A), "+c"(C), "+d"(D), "+S"(Si), "+D"(Di), "+r"(R8), "+r"(R11), "+x"(X)
                 :
                 : "memory");
    ++Halts;
  }
  EXPECT_EQ(gTicks, 1);
  EXPECT_EQ(Halts, 1) << "one halt lasts until the timer is due";
  // SetTimer counts in 100 ns units and Now in nanoseconds: 50000 * 100 is 5000000.
  EXPECT_GE(platform::Now() - Before, 5000000u);
  EXPECT_EQ(A, 0xAAAAu);
  EXPECT_EQ(C, 0xCCCCu);
  EXPECT_EQ(D, 0xDDDDu);
  EXPECT_EQ(Si, 0x5151u);
  EXPECT_EQ(Di, 0xD1D1u);
  EXPECT_EQ(R8, 0x8888u);
  EXPECT_EQ(R11, 0xBBBBu);
  EXPECT_EQ(X, 2.5);
  P.BootServices.CloseEvent(Timer);
}

TEST(PmTimer, CountsAtItsFrequencyAndMovesOnWhileAnImageSpinsOnTheVirtualClock) {
  platform::PlatformConfig Config;
  Config.VirtualClock = true;
  platform::Platform &P = platform::CreatePlatform(Config);
  uint32_t First = 0, Second = 0, Later = 0;
  // Port 0x608 is the timer's place in the power management block, 0x600 + 8. It is on the
  // platform's own bus, so this test does not use the fixture.
  asm volatile("inl %%dx, %%eax" : "=a"(First) : "d"(0x608));
  asm volatile("inl %%dx, %%eax" : "=a"(Second) : "d"(0x608));
  // Each read adds 1000 ns on the virtual clock, about 3.58 ticks, so two reads in a row differ by
  // 3 or 4.
  EXPECT_GT(Second, First) << "a spinning reader sees it move";
  ASSERT_EQ(P.BootServices.Stall(1000000), EFI_SUCCESS); // one second
  asm volatile("inl %%dx, %%eax" : "=a"(Later) : "d"(0x608));
  // The stall gives 3579545 ticks and the extra read about 4 more, well inside the tolerance.
  // Subtracting as uint32_t stays right even if the counter wraps in between.
  EXPECT_NEAR(double(Later - Second), 3579545.0, 100.0);
}

TEST_F(TrapFixture, OtherFaultsStillCrashAfterTheCrashHook) {
  platform::SetCrashHook(MarkCrash);
  // WBINVD raises the same kind of fault as a port access, so it reaches the decoder and is
  // refused there. The null write below is an ordinary memory fault and is never decoded.
  // EXPECT_DEATH runs each in a child process, so this one survives.
  EXPECT_DEATH(asm volatile("wbinvd"), "crash hook ran");
  EXPECT_DEATH(*static_cast<volatile int *>(nullptr) = 1, "crash hook ran");
  // The hook is global to the process and must not stay set for later tests.
  platform::SetCrashHook(nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(Uart16550, DivisorLatchSharesTheFirstTwoRegisters) {
  platform::Uart16550 U;
  // 0x83 sets DLAB, bit 7, so the next two writes go to the divisor: high byte 0x00, low byte
  // 0x01. Writing 0x07 afterwards clears DLAB and brings the normal registers back.
  U.Write(U.kLineControl, 0x83);
  U.Write(U.kInterrupt, 0x00);
  U.Write(U.kData, 0x01);
  U.Write(U.kLineControl, 0x07);
  EXPECT_EQ(U.Divisor(), 1);
  EXPECT_EQ(U.LineControl(), 0x07);
  EXPECT_EQ(U.Read(U.kInterrupt), 0x00); // IER again, untouched by the divisor write
  U.Write(U.kScratch, 0xA5);
  EXPECT_EQ(U.Read(U.kScratch), 0xA5);
  // Bit 0 would report received data, and bits 5 and 6 an empty transmitter.
  EXPECT_EQ(U.Read(U.kLineStatus) & 0x61, 0x60); // ready to send, nothing received
  U.Write(U.kLineStatus, 0x00);                  // read-only
  EXPECT_EQ(U.Read(U.kLineStatus) & 0x60, 0x60);
}

TEST(Uart16550, TransmittedBytesAreAppendedToTheLog) {
  char Path[] = "/tmp/uart-log-XXXXXX";
  int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  platform::Uart16550 U;
  // The UART does not own the descriptor, so the test closes it itself. Bytes go out with write
  // and no buffering, so the file is complete by then.
  U.SetLog(Fd);
  for (char C : std::string("hi\r\n")) {
    U.Write(U.kData, uint8_t(C));
  }
  // With DLAB set, offset 0 is the divisor's low byte, so the 'X' must not show up in the file.
  U.Write(U.kLineControl, 0x80);
  U.Write(U.kData, 'X'); // divisor, not data
  close(Fd);
  FILE *F = fopen(Path, "rb");
  char Buf[16] = {};
  size_t N = fread(Buf, 1, sizeof Buf, F);
  fclose(F);
  unlink(Path);
  EXPECT_EQ(std::string(Buf, N), "hi\r\n");
}

// 2026-03-07 21:05:09, a Saturday.
constexpr int64_t kFixedTime = 1772917509;

// Reads one fixed moment in four formats. Bit 2 of status B selects binary over BCD and bit 1
// selects 24-hour time, so 21 hours reads as 0x21 or 21. In 12-hour mode 9 PM is 9 with bit 7 set,
// 0x89, in both encodings. Weekdays count from Sunday as 1, which makes Saturday 7.
TEST(Cmos, ClockRegistersFollowTheFormatOfRegisterB) {
  platform::Cmos C;
  C.SetClock([] { return kFixedTime; });
  struct Case {
    uint8_t StatusB;
    uint8_t Sec, Min, Hour, Weekday, Day, Month, Year, Century;
  } Cases[] = {
      {0x02, 0x09, 0x05, 0x21, 0x07, 0x07, 0x03, 0x26, 0x20}, // BCD, 24-hour
      {0x06, 9, 5, 21, 7, 7, 3, 26, 20},                      // binary, 24-hour
      {0x00, 0x09, 0x05, 0x89, 0x07, 0x07, 0x03, 0x26, 0x20}, // BCD, 12-hour: 9 PM
      {0x04, 9, 5, 0x89, 7, 7, 3, 26, 20},                    // binary, 12-hour
  };
  for (const Case &K : Cases) {
    // The same clock serves all rows, so a change of format must alter how the time reads, not the
    // time itself.
    C.WriteRegister(C.kStatusB, K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kSeconds), K.Sec) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kMinutes), K.Min) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kHours), K.Hour) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kWeekday), K.Weekday) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kDay), K.Day) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kMonth), K.Month) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kYear), K.Year) << int(K.StatusB);
    EXPECT_EQ(C.ReadRegister(C.kCentury), K.Century) << int(K.StatusB);
  }
}

TEST(Cmos, ProgrammingTheClockUnderSetMovesItAndItRunsOn) {
  int64_t Now = kFixedTime;
  platform::Cmos C;
  // The lambda refers to the local Now, so the test moves time by adding seconds to it.
  C.SetClock([&Now] { return Now; });
  C.WriteRegister(C.kStatusB, 0x82); // SET: stop the clock for programming
  C.WriteRegister(C.kHours, 0x07);
  C.WriteRegister(C.kMinutes, 0x30);
  Now += 100; // stopped: the registers hold what was written
  EXPECT_EQ(C.ReadRegister(C.kHours), 0x07);
  // Clearing SET starts the clock from the programmed time, without the 100 seconds that passed
  // while it stood. The seconds were never written and still hold 09, so 07:30:09 plus 61 seconds
  // gives 07:31:10, read in BCD.
  C.WriteRegister(C.kStatusB, 0x02);
  Now += 61;
  EXPECT_EQ(C.ReadRegister(C.kHours), 0x07);
  EXPECT_EQ(C.ReadRegister(C.kMinutes), 0x31);
  EXPECT_EQ(C.ReadRegister(C.kSeconds), 0x10);
  EXPECT_EQ(C.ReadRegister(C.kDay), 0x07); // the date was left alone
}

TEST(Cmos, StatusRegistersAndRamThroughThePorts) {
  platform::Cmos C;
  // Each access takes two steps, as on the real ports: select the register through the index port,
  // then use the data port.
  auto Read = [&C](uint8_t Index) {
    C.WritePort(C.kIndexPort, Index);
    return C.ReadPort(C.kDataPort);
  };
  EXPECT_EQ(Read(C.kStatusA) & 0x80, 0);  // never inside an update
  EXPECT_EQ(Read(C.kStatusD), 0x80);      // battery good
  C.WritePort(C.kIndexPort, 0x80 | 0x0F); // NMI mask bit does not change the register
  C.WritePort(C.kDataPort, 0xFE);
  EXPECT_EQ(Read(0x0F), 0xFE);
  // 0x7F is the highest index that fits below the NMI bit.
  C.WritePort(C.kIndexPort, 0x7F);
  C.WritePort(C.kDataPort, 0x42);
  EXPECT_EQ(Read(0x7F), 0x42);
  C.WriteRegister(C.kStatusD, 0); // read-only
  EXPECT_EQ(Read(C.kStatusD), 0x80);
}

} // namespace
