// Host-call I/O of a confidential guest. The guest asks the host to perform an access with the
// guest-to-host call instruction: leaf 0 passes registers R10 to R15 to the host (R11 the
// request: 30 port I/O, 48 memory-mapped I/O); leaf 1 reports the guest physical address width,
// whose top bit marks the shared (host-visible) alias of an address.
#include "commonlib/io/GuestIo.h"

namespace {

constexpr UINT32 kHostCallGuestType = 2;
constexpr UINT64 kCallHost = 0;
constexpr UINT64 kGuestInfo = 1;
constexpr UINT64 kPassR10ToR15 = 0xFC00;
constexpr UINT64 kHostPortIo = 30;
constexpr UINT64 kHostMappedIo = 48;
constexpr UINT64 kRead = 0;
constexpr UINT64 kWrite = 1;

UINT64 BytesOf(AccessWidth Width) {
  return UINT64(1) << UINT32(Width);
}

UINT64 MaskOf(AccessWidth Width) {
  return Width == AccessWidth::Bits64 ? ~UINT64(0) : (UINT64(1) << (8 * BytesOf(Width))) - 1;
}

// One host request; returns the value the host hands back (R11).
UINT64 CallHost(UINT64 Request, AccessWidth Width, UINT64 Direction, UINT64 Target, UINT64 Value) {
  register UINT64 R10 asm("r10") = 0;
  register UINT64 R11 asm("r11") = Request;
  register UINT64 R12 asm("r12") = BytesOf(Width);
  register UINT64 R13 asm("r13") = Direction;
  register UINT64 R14 asm("r14") = Target;
  register UINT64 R15 asm("r15") = Value;
  UINT64 Leaf = kCallHost;
  UINT64 Pass = kPassR10ToR15;
  asm volatile(".byte 0x66, 0x0f, 0x01, 0xcc"
               : "+a"(Leaf), "+c"(Pass), "+r"(R10), "+r"(R11), "+r"(R12), "+r"(R13), "+r"(R14),
                 "+r"(R15)
               :
               : "rdx", "r8", "r9", "memory");
  return R11 & MaskOf(Width);
}

UINT64 SharedAddressBit() {
  UINT64 Leaf = kGuestInfo;
  UINT64 Info = 0;
  asm volatile(".byte 0x66, 0x0f, 0x01, 0xcc"
               : "+a"(Leaf), "=c"(Info)
               :
               : "rdx", "r8", "r9", "r10", "r11", "memory");
  UINT64 AddressWidth = Info & 0x3F;
  return AddressWidth == 0 ? 0 : UINT64(1) << (AddressWidth - 1);
}

} // namespace

UINT32 QueryConfidentialGuestType() {
  return 0;
}

BOOLEAN ShouldUseGuestIoPaths() {
  return QueryConfidentialGuestType() == kHostCallGuestType;
}

UINT64 GuestPortRead(AccessWidth Width, UINTN Port) {
  return CallHost(kHostPortIo, Width, kRead, Port, 0);
}

VOID GuestPortWrite(AccessWidth Width, UINTN Port, UINT64 Value) {
  CallHost(kHostPortIo, Width, kWrite, Port, Value & MaskOf(Width));
}

UINT64 GuestMappedRead(AccessWidth Width, UINTN Address) {
  return CallHost(kHostMappedIo, Width, kRead, Address | SharedAddressBit(), 0);
}

VOID GuestMappedWrite(AccessWidth Width, UINTN Address, UINT64 Value) {
  CallHost(kHostMappedIo, Width, kWrite, Address | SharedAddressBit(), Value & MaskOf(Width));
}
