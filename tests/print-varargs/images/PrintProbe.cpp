// Test image: the format engine's variadic front ends called with many mixed arguments, once as
// the compiler makes the call and once through a thunk that puts raw 64-bit slots on the
// Microsoft x64 convention, with garbage in the upper halves of 32-bit values. Everything it
// formats goes to ConOut.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"

const ImageLibrary gImageLibraries[] = {{CaptureServiceTables, nullptr}};
const UINTN gImageLibraryCount = 1;

// Calls Target with Slots[0..Count) as its arguments (Count >= 4): the first four in RCX, RDX,
// R8 and R9, the rest on the stack above the shadow space, each exactly as given.
extern "C" UINTN EFIAPI CallWithSlots(const VOID *Target, const UINT64 *Slots, UINTN Count);

asm(R"(
  .text
  .globl CallWithSlots
CallWithSlots:
  pushq %rbp
  movq %rsp, %rbp
  pushq %rsi
  pushq %rdi
  movq %rcx, %rax
  movq %rdx, %rsi
  leaq -4(%r8), %r10
  leaq 47(,%r10,8), %r11
  andq $-16, %r11
  subq %r11, %rsp
  xorl %edx, %edx
1:
  cmpq %r10, %rdx
  jae 2f
  movq 32(%rsi,%rdx,8), %r9
  movq %r9, 32(%rsp,%rdx,8)
  incq %rdx
  jmp 1b
2:
  movq (%rsi), %rcx
  movq 8(%rsi), %rdx
  movq 16(%rsi), %r8
  movq 24(%rsi), %r9
  callq *%rax
  leaq -16(%rbp), %rsp
  popq %rdi
  popq %rsi
  popq %rbp
  retq
)");

namespace {

UINT64 Slot(const VOID *Pointer) {
  return UINT64(UINTN(Pointer));
}
const VOID *Code(const VOID *Function) {
  return Function;
}

constexpr UINT64 Dirty = 0xDEADBEEF00000000ULL;

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CHAR16 *Format = u"%d %u %x %c %s %a %ld %g %r %5d|%-3X|\n";
  PrintToConsole(u"direct: ");
  PrintToConsole(Format, -7, 42u, 0xBEEFu, u'Z', u"wide", "ascii", -1234567890123LL,
                 &EFI_GLOBAL_VARIABLE, EFI_NOT_FOUND, 3, 0xAu);

  CHAR16 Buffer[160];
  UINT64 Slots[] = {Slot(Buffer),
                    sizeof Buffer,
                    Slot(Format),
                    Dirty | UINT32(-7),
                    Dirty | 42,
                    Dirty | 0xBEEF,
                    Dirty | u'Z',
                    Slot(u"wide"),
                    Slot("ascii"),
                    UINT64(-1234567890123LL),
                    Slot(&EFI_GLOBAL_VARIABLE),
                    EFI_NOT_FOUND,
                    Dirty | 3,
                    Dirty | 0xA};
  UINTN Count = CallWithSlots(Code(reinterpret_cast<const VOID *>(&FormatToBuffer)), Slots,
                              sizeof Slots / sizeof Slots[0]);
  PrintToConsole(u"thunk: %s", Buffer);
  PrintToConsole(u"count: %u\n", Dirty | Count);

  // ASCII front end and the append, which walks its arguments twice.
  CHAR8 Narrow[64];
  UINT64 NarrowSlots[] = {Slot(Narrow),       sizeof Narrow, Slot("%d|%x|%a|%c|%u|%d"),
                          Dirty | UINT32(-1), Dirty | 0x1F,  Slot("mid"),
                          Dirty | 'q',        Dirty | 9,     Dirty | UINT32(-2147483647 - 1)};
  CallWithSlots(Code(reinterpret_cast<const VOID *>(&FormatNarrowToBuffer)), NarrowSlots,
                sizeof NarrowSlots / sizeof NarrowSlots[0]);
  PrintToConsole(u"narrow: %a\n", Narrow);

  UINT64 AppendSlots[] = {Slot(u"append:"), Slot(u" %d/%d/%d/%d/%d/%d/%s\n"),
                          Dirty | 1,        Dirty | 2,
                          Dirty | 3,        Dirty | 4,
                          Dirty | 5,        Dirty | 6,
                          Slot(u"end")};
  auto *Appended = reinterpret_cast<CHAR16 *>(
      CallWithSlots(Code(reinterpret_cast<const VOID *>(&AppendFormatted)), AppendSlots,
                    sizeof AppendSlots / sizeof AppendSlots[0]));
  if (Appended == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PrintToConsole(u"%s", Appended);
  ReleasePool(Appended);
  return EFI_SUCCESS;
}
