// The root bridges, PCI I/O functions, CPU I/O 2 and the emulated windows behind them.
#include "platform/pci/PciServices.h"

#include "pi/CpuIo2.h"
#include "platform/core/Memory.h"
#include "platform/core/Platform.h"
#include "platform/core/Records.h"
#include "platform/ports/Hardware.h"
#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PciRootBridgeIo.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {
namespace {

// Emulates PCI for a UEFI platform. ConfigurePci or SetPciFunctions chooses a list of functions,
// and InstallPciServices turns a working copy of it into root bridge, PCI I/O and CPU I/O 2
// protocols, so the list must be set before the install. Protocol members recover their record
// from the This pointer and pass through thin wrappers to three shared walkers for memory, ports
// and configuration bytes. These walkers work on the register arrays, the port bus and the
// function bytes held in one process-wide state. Register and window port accesses are also logged
// there for PciAccesses to return.
constexpr uint32_t kBridgeSignature = SIGNATURE_32('P', 'C', 'R', 'B');
constexpr uint32_t kFunctionSignature = SIGNATURE_32('P', 'C', 'F', 'N');

// One per PCI segment. Firmware callers hold the address of Protocol and pointers into DevicePath
// and Resources, so a bridge must stay at one heap address and its vectors must not be resized
// once it is installed.
struct RootBridge {
  uint32_t Signature = kBridgeSignature;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  std::vector<uint8_t> Resources;
  // Borrowed pointers into PciState::Spaces, limited to this bridge's segment; they dangle if that
  // vector is reassigned or grows while the bridge is alive.
  std::vector<PciFunctionSpace *> Functions;
  // Nothing assigns this after construction, so it reads as 0, in step with BridgeSetAttributes
  // accepting only 0.
  uint64_t Attributes = 0;
};

// One per PCI function whose protocols were installed. Bridge and Space are borrowed: the bridge
// is owned by PciState::Bridges and the configuration bytes by PciState::Spaces.
struct PciFunction {
  uint32_t Signature = kFunctionSignature;
  EFI_PCI_IO_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  RootBridge *Bridge = nullptr;
  PciFunctionSpace *Space = nullptr;
  uint64_t Attributes = 0;
};

struct PciState {
  // The chosen functions as loaded. Configuration writes never land here, so each install starts
  // again from the same bytes.
  std::vector<PciFunctionSpace> Configured;
  // The working copy that configuration writes change. Bridges and Functions point into its
  // elements, so it is replaced only after both lists are cleared.
  std::vector<PciFunctionSpace> Spaces;
  // Held by unique_ptr so that growing the list moves only the pointers and not the records whose
  // Protocol addresses were handed out.
  std::vector<std::unique_ptr<RootBridge>> Bridges;
  std::vector<std::unique_ptr<PciFunction>> Functions;
  EFI_CPU_IO2_PROTOCOL CpuIo{};
  EFI_HANDLE CpuIoHandle = nullptr;
  // The three register arrays keep their constructed sizes for good; the bounds checks use the
  // same constants, and an install zeroes the contents without resizing.
  std::vector<uint8_t> Mmio = std::vector<uint8_t>(kPciMmioSize);
  std::vector<uint8_t> PlatformMmio = std::vector<uint8_t>(kPlatformMmioSize);
  std::vector<uint8_t> Ports = std::vector<uint8_t>(kPciPortCount);
  std::vector<PciAccess> Accesses;
  // Null until ResetMemoryWindow succeeds. Afterwards it stays mapped for the rest of the process,
  // across installs.
  uint8_t *MemoryWindow = nullptr;
};

// Built on first use and shared by everything here, including the port callbacks, which look it up
// on each call instead of capturing it.
PciState &State() {
  static PciState S;
  return S;
}

// The record keeps the most recent accesses, so a long session does not grow without bound.
constexpr size_t kRecordLimit = 1 << 16;

// On reaching 65536 entries the oldest 32768 are dropped before the new one is added. Dropping
// half at once keeps the costly shift of the vector rare, but it also means an index into the log
// does not stay tied to one access.
void Record(const PciAccess &Access) {
  std::vector<PciAccess> &Log = State().Accesses;
  if (Log.size() >= kRecordLimit) {
    Log.erase(Log.begin(), Log.begin() + kRecordLimit / 2);
  }
  Log.push_back(Access);
}

// Bytes of one element and the address step of a root bridge or CPU I/O width: plain widths
// step by the element, FIFO widths stay on one address, fill widths repeat one buffer element.
struct Stride {
  // Zero marks a width that is not supported; the walkers refuse it before using the other two
  // fields.
  size_t Bytes = 0;
  bool StepAddress = true;
  bool StepBuffer = true;
};

// The low two bits of Width select the element size and the group of four selects the stepping.
// Width 2 gives 4 bytes with both sides stepping, 6 gives 4 bytes at a fixed address, and 10 gives
// 4 bytes with a fixed buffer element. From 12 on, the result has Bytes 0.
Stride StrideOf(uint32_t Width) {
  if (Width >= 12) {
    return {};
  }
  return {size_t(1) << (Width & 3), Width < 4 || Width >= 8, Width < 8};
}

// The register bytes of the MMIO window holding [Address, Address + Bytes), or null.
uint8_t *MmioBytes(uint64_t Address, size_t Bytes, bool WithPlatform) {
  PciState &S = State();
  // Comparing the offset with size minus Bytes avoids computing Address + Bytes, which could wrap
  // near the top of the address space. It relies on Address >= base being tested first and on
  // Bytes (at most 8 here) not exceeding the window size.
  if (Address >= kPciMmioBase && Address - kPciMmioBase <= kPciMmioSize - Bytes) {
    return &S.Mmio[Address - kPciMmioBase];
  }
  // The platform registers are visible only when asked for: the CPU I/O members ask, the root
  // bridge and PCI I/O members do not.
  if (WithPlatform && Address >= kPlatformMmioBase &&
      Address - kPlatformMmioBase <= kPlatformMmioSize - Bytes) {
    return &S.PlatformMmio[Address - kPlatformMmioBase];
  }
  return nullptr;
}

// Real memory the process may touch at [Address, Address + Bytes): the RAM and the window.
uint8_t *MappedBytes(uint64_t Address, size_t Bytes) {
  PciState &S = State();
  if (S.MemoryWindow != nullptr && Address >= kPciMemoryWindowBase &&
      Address - kPciMemoryWindowBase <= kPciMemoryWindowSize - Bytes) {
    return S.MemoryWindow + (Address - kPciMemoryWindowBase);
  }
  // A RAM address is used directly as a process pointer, so InRam is what keeps an arbitrary
  // caller address from being dereferenced.
  return InRam(Address, Bytes) ? reinterpret_cast<uint8_t *>(Address) : nullptr;
}

// Zero-extends a little-endian value of up to 8 bytes; the bytes 34 12 with Bytes 2 give 0x1234.
// memcpy is used because From need not be aligned. More than 8 bytes would overrun Value.
uint64_t Load(const void *From, size_t Bytes) {
  uint64_t Value = 0;
  std::memcpy(&Value, From, Bytes);
  return Value;
}

// Walks Count elements of a memory access; every element must land in one window (checked
// before anything moves, so a refused access changes nothing).
EFI_STATUS AccessMemory(uint32_t Width, uint64_t Address, UINTN Count, void *Buffer, bool Write,
                        bool WithPlatform, bool WithMapped) {
  Stride St = StrideOf(Width);
  if (St.Bytes == 0 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Finds the host bytes for one element. Emulated registers are tried first and set Recorded, so
  // they are logged; RAM and the memory window are reached only with WithMapped and are not
  // logged.
  auto Target = [&](uint64_t At, bool &Recorded) -> uint8_t * {
    Recorded = true;
    if (uint8_t *R = MmioBytes(At, St.Bytes, WithPlatform)) {
      return R;
    }
    Recorded = false;
    return WithMapped ? MappedBytes(At, St.Bytes) : nullptr;
  };
  // The first pass only resolves addresses. Without it, a run whose third element falls outside
  // would already have moved two elements when the error is returned. A Count of 0 passes both
  // loops and succeeds.
  for (UINTN I = 0; I < Count; ++I) {
    bool Recorded = false;
    if (Target(Address + (St.StepAddress ? I * St.Bytes : 0), Recorded) == nullptr) {
      return EFI_UNSUPPORTED;
    }
  }
  auto *Data = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    uint64_t At = Address + (St.StepAddress ? I * St.Bytes : 0);
    uint8_t *Item = Data + (St.StepBuffer ? I * St.Bytes : 0);
    bool Recorded = false;
    // Cannot be null here, since the first pass resolved the same addresses and nothing in between
    // changes the windows.
    uint8_t *Where = Target(At, Recorded);
    std::memcpy(Write ? Where : Item, Write ? Item : Where, St.Bytes);
    if (Recorded) {
      // Item holds the transferred value in both directions once the copy is done, so one Load
      // serves reads and writes alike.
      Record({PciSpace::Mmio, Write, At, unsigned(St.Bytes), Load(Item, St.Bytes)});
    }
  }
  return EFI_SUCCESS;
}

// Port accesses go over the port bus, where the port window is one device among the others.
EFI_STATUS AccessPorts(uint32_t Width, uint64_t Address, UINTN Count, void *Buffer, bool Write,
                       bool WindowOnly) {
  Stride St = StrideOf(Width);
  // The port bus carries values of at most 32 bits, so 8-byte elements are refused here although
  // memory and configuration accesses take them.
  if (St.Bytes == 0 || St.Bytes == 8 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole run is checked before the first port is touched, because port accesses can have side
  // effects that cannot be undone. A FIFO width stays on one port, so its span is a single element
  // whatever Count is.
  uint64_t Span = St.StepAddress ? uint64_t(Count) * St.Bytes : St.Bytes;
  uint64_t First = WindowOnly ? kPciPortBase : 0;
  uint64_t Limit = WindowOnly ? uint64_t(kPciPortBase) + kPciPortCount : 0x10000;
  // Address > Limit is tested before the subtraction so that it cannot wrap. With the full port
  // range, two bytes at 0xFFFE fit exactly (2 <= 0x10000 - 0xFFFE), while two such elements span 4
  // and are refused.
  if (Address < First || Address > Limit || Span > Limit - Address) {
    return EFI_UNSUPPORTED;
  }
  auto *Data = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    // The range check above keeps each port below 0x10000, so the cast loses nothing.
    auto Port = uint16_t(Address + (St.StepAddress ? I * St.Bytes : 0));
    uint8_t *Item = Data + (St.StepBuffer ? I * St.Bytes : 0);
    if (Write) {
      // No logging here: the window's own callbacks record the access, so ports that belong to
      // other devices do not enter the PCI log.
      Ports().Write(Port, unsigned(St.Bytes), uint32_t(Load(Item, St.Bytes)));
    } else {
      uint32_t Value = Ports().Read(Port, unsigned(St.Bytes));
      std::memcpy(Item, &Value, St.Bytes);
    }
  }
  return EFI_SUCCESS;
}

// Configuration bytes [Register, Register + Bytes) of a function; absent functions read as all
// ones and drop writes.
EFI_STATUS AccessConfig(PciFunctionSpace *Space, uint64_t Register, size_t Bytes, uint8_t *Data,
                        bool Write) {
  // Register is compared first so that the subtraction cannot wrap. An access may end exactly at
  // the end of the configuration space.
  if (Register > kPciConfigSize || Bytes > kPciConfigSize - Register) {
    return EFI_INVALID_PARAMETER;
  }
  if (Space == nullptr) {
    if (!Write) {
      // All ones is what PCI enumeration code takes as "no device here", for instance a vendor ID
      // of 0xFFFF, so the read succeeds instead of failing.
      std::memset(Data, 0xFF, Bytes);
    }
    return EFI_SUCCESS;
  }
  std::memcpy(Write ? &Space->Bytes[Register] : Data, Write ? Data : &Space->Bytes[Register],
              Bytes);
  return EFI_SUCCESS;
}

// Applies the width rules to configuration space and checks the whole run before moving anything.
// That is why the per-element result of AccessConfig can be ignored in the loop.
EFI_STATUS AccessConfigElements(PciFunctionSpace *Space, uint32_t Width, uint64_t Register,
                                UINTN Count, void *Buffer, bool Write) {
  Stride St = StrideOf(Width);
  if (St.Bytes == 0 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Span = St.StepAddress ? uint64_t(Count) * St.Bytes : St.Bytes;
  // With a Count of 0 the register is not checked at all and the call succeeds without touching
  // the buffer.
  if (Count != 0 && (Register > kPciConfigSize || Span > kPciConfigSize - Register)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Data = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    AccessConfig(Space, Register + (St.StepAddress ? I * St.Bytes : 0), St.Bytes,
                 Data + (St.StepBuffer ? I * St.Bytes : 0), Write);
  }
  return EFI_SUCCESS;
}

// Gets from the embedded Protocol back to the RootBridge around it, with the signature to tell the
// record type. Callers treat a null result as a bad This pointer.
RootBridge *FromBridge(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  return RecordFromInterface<RootBridge, &RootBridge::Protocol, kBridgeSignature>(This);
}

PciFunction *FromFunction(EFI_PCI_IO_PROTOCOL *This) {
  return RecordFromInterface<PciFunction, &PciFunction::Protocol, kFunctionSignature>(This);
}

// The segment is not compared because B.Functions already holds only functions of that bridge's
// segment. Null means the function is absent, which AccessConfig turns into all ones.
PciFunctionSpace *FindSpace(RootBridge &B, uint32_t Bus, uint32_t Device, uint32_t Function) {
  for (PciFunctionSpace *F : B.Functions) {
    if (F->Bus == Bus && F->Device == Device && F->Function == Function) {
      return F;
    }
  }
  return nullptr;
}

// Splits the packed address into bus, device, function and register: 0x021F0310 is bus 2, device
// 0x1F, function 3, register 0x10. An absent function is not an error, but a device above 31 or a
// function above 7 is, since PCI has no such numbers.
EFI_STATUS BridgePci(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                     EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                     VOID *Buffer, bool Write) {
  RootBridge *B = FromBridge(This);
  if (B == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The extended register, when set, replaces the 8-bit one.
  uint64_t Register = (Address >> 32) != 0 ? (Address >> 32) : (Address & 0xFF);
  PciFunctionSpace *Space =
      FindSpace(*B, uint32_t(Address >> 24) & 0xFF, uint32_t(Address >> 16) & 0xFF,
                uint32_t(Address >> 8) & 0xFF);
  if (((Address >> 16) & 0xFF) > 0x1F || ((Address >> 8) & 0xFF) > 7) {
    return EFI_INVALID_PARAMETER;
  }
  return AccessConfigElements(Space, Width, Register, Count, Buffer, Write);
}

EFI_STATUS EFIAPI BridgePciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                UINTN Count, VOID *Buffer) {
  return BridgePci(This, Width, Address, Count, Buffer, false);
}
EFI_STATUS EFIAPI BridgePciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                 UINTN Count, VOID *Buffer) {
  return BridgePci(This, Width, Address, Count, Buffer, true);
}
// The root bridge sees only the PCI register window: both flags are false, so platform registers,
// RAM and the memory window answer EFI_UNSUPPORTED.
EFI_STATUS EFIAPI BridgeMemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                UINTN Count, VOID *Buffer) {
  return FromBridge(This) == nullptr
             ? EFI_INVALID_PARAMETER
             : AccessMemory(Width, Address, Count, Buffer, false, false, false);
}
EFI_STATUS EFIAPI BridgeMemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                 UINTN Count, VOID *Buffer) {
  return FromBridge(This) == nullptr
             ? EFI_INVALID_PARAMETER
             : AccessMemory(Width, Address, Count, Buffer, true, false, false);
}
// The last argument confines the access to the PCI port window, so a bridge cannot reach the other
// devices on the port bus.
EFI_STATUS EFIAPI BridgeIoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                               EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                               UINTN Count, VOID *Buffer) {
  return FromBridge(This) == nullptr ? EFI_INVALID_PARAMETER
                                     : AccessPorts(Width, Address, Count, Buffer, false, true);
}
EFI_STATUS EFIAPI BridgeIoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                UINTN Count, VOID *Buffer) {
  return FromBridge(This) == nullptr ? EFI_INVALID_PARAMETER
                                     : AccessPorts(Width, Address, Count, Buffer, true, true);
}

// Polling, copies, DMA and buffers are not modelled.
EFI_STATUS EFIAPI BridgePoll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64, UINT64, UINT64,
                             UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeCopy(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeMap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                            EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                            EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeUnmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeAllocate(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_ALLOCATE_TYPE,
                                 EFI_MEMORY_TYPE, UINTN, VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeFree(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
// Succeeds because writes reach their target array or port within the call; nothing is held back
// that would need flushing.
EFI_STATUS EFIAPI BridgeFlush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}
// Either pointer may be null, but not both. Supports is reported as 0, which tells callers that
// there is no attribute to set.
EFI_STATUS EFIAPI BridgeGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports,
                                      UINT64 *Attributes) {
  RootBridge *B = FromBridge(This);
  if (B == nullptr || (Supports == nullptr && Attributes == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != nullptr) {
    *Supports = 0;
  }
  if (Attributes != nullptr) {
    *Attributes = B->Attributes;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BridgeSetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes,
                                      UINT64 *, UINT64 *) {
  RootBridge *B = FromBridge(This);
  // Only the empty attribute set is accepted, matching the 0 reported as supported. An
  // unrecognised This also ends as EFI_UNSUPPORTED here.
  return B == nullptr || Attributes != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}
// Hands out the bridge's own buffer, not a copy. The caller must not free it, and it lasts only
// until the next InstallPciServices clears the bridges.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  RootBridge *B = FromBridge(This);
  if (B == nullptr || Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Resources = B->Resources.data();
  return EFI_SUCCESS;
}

EFI_STATUS FunctionConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                          UINTN Count, VOID *Buffer, bool Write) {
  PciFunction *F = FromFunction(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Space comes from the bridge's list and is not null for an installed function, so the all-ones
  // path for absent functions does not apply here.
  return AccessConfigElements(F->Space, Width, Offset, Count, Buffer, Write);
}
EFI_STATUS EFIAPI FunctionConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                     UINT32 Offset, UINTN Count, VOID *Buffer) {
  return FunctionConfig(This, Width, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI FunctionConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
  return FunctionConfig(This, Width, Offset, Count, Buffer, true);
}

// The BAR BarIndex of a function as a base and a kind; false for an absent or unset BAR.
bool ReadBar(const PciFunctionSpace &Space, UINT8 BarIndex, uint64_t &Base, bool &IsIo) {
  uint8_t HeaderType = Space.Bytes[0x0E] & 0x7F;
  // A type 0 header has six BARs and a type 1 (bridge) header has two; other layouts are treated
  // as having none. The top bit of the header type, the multi-function flag, is masked off above.
  unsigned Bars = HeaderType == 0 ? 6 : HeaderType == 1 ? 2 : 0;
  if (BarIndex >= Bars) {
    return false;
  }
  uint32_t Low = uint32_t(Load(&Space.Bytes[0x10 + 4 * BarIndex], 4));
  IsIo = (Low & 1) != 0;
  if (IsIo) {
    // Bit 0 marks a port BAR and the low two bits are flags, so 0xC001 gives base 0xC000.
    Base = Low & ~3u;
  } else if ((Low & 6) == 4 && BarIndex + 1u < Bars) {
    // A 64-bit memory BAR takes its upper half from the next BAR register: 0xE000000C followed by
    // 1 gives 0x1E0000000. The last BAR has no successor, so there only the low half is used.
    Base = (Low & ~0xFull) | (Load(&Space.Bytes[0x14 + 4 * BarIndex], 4) << 32);
  } else {
    Base = Low & ~0xFull;
  }
  return Base != 0;
}

// Turns a BAR-relative access into an absolute one: a port base of 0xC000 with offset 4 becomes
// port 0xC004, which must still lie in the PCI window. The BAR is read afresh on each call, so a
// configuration write that moves it affects the next access.
EFI_STATUS FunctionSpace(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                         UINT64 Offset, UINTN Count, VOID *Buffer, bool Io, bool Write) {
  PciFunction *F = FromFunction(This);
  uint64_t Base = 0;
  bool IsIo = false;
  // The BAR kind must match the member used: a memory access through a port BAR is refused, and
  // the other way round.
  if (F == nullptr || F->Space == nullptr || !ReadBar(*F->Space, BarIndex, Base, IsIo) ||
      IsIo != Io) {
    return EFI_INVALID_PARAMETER;
  }
  return Io ? AccessPorts(Width, Base + Offset, Count, Buffer, Write, true)
            : AccessMemory(Width, Base + Offset, Count, Buffer, Write, false, false);
}
EFI_STATUS EFIAPI FunctionMemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                  UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  return FunctionSpace(This, Width, Bar, Offset, Count, Buffer, false, false);
}
EFI_STATUS EFIAPI FunctionMemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  return FunctionSpace(This, Width, Bar, Offset, Count, Buffer, false, true);
}
EFI_STATUS EFIAPI FunctionIoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                 UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  return FunctionSpace(This, Width, Bar, Offset, Count, Buffer, true, false);
}
EFI_STATUS EFIAPI FunctionIoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                  UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  return FunctionSpace(This, Width, Bar, Offset, Count, Buffer, true, true);
}

// As with the root bridge, polling, copies, DMA and buffers are refused, while flushing succeeds
// because nothing is pending.
EFI_STATUS EFIAPI FunctionPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64,
                               UINT64, UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionCopy(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64,
                               UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionMap(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                              EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionUnmap(EFI_PCI_IO_PROTOCOL *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionAllocate(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                   VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionFree(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionFlush(EFI_PCI_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FunctionGetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                      UINTN *Device, UINTN *Function) {
  PciFunction *F = FromFunction(This);
  if (F == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr ||
      Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = F->Space->Segment;
  *Bus = F->Space->Bus;
  *Device = F->Space->Device;
  *Function = F->Space->Function;
  return EFI_SUCCESS;
}
// Get returns the stored attributes and Supported returns 0; both need Result. The remaining
// operations succeed only when they ask for no attributes, and they leave Result alone.
EFI_STATUS EFIAPI FunctionAttributes(EFI_PCI_IO_PROTOCOL *This,
                                     EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                     UINT64 Attributes, UINT64 *Result) {
  PciFunction *F = FromFunction(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Operation) {
  case EfiPciIoAttributeOperationGet:
  case EfiPciIoAttributeOperationSupported:
    if (Result == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Result = Operation == EfiPciIoAttributeOperationGet ? F->Attributes : 0;
    return EFI_SUCCESS;
  default:
    return Attributes == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
}
EFI_STATUS EFIAPI FunctionGetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FunctionSetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *,
                                           UINT64 *) {
  return EFI_UNSUPPORTED;
}

// The CPU view is the widest one: PCI registers, platform registers, the memory window and RAM.
// This is ignored because there is a single CPU I/O instance.
EFI_STATUS EFIAPI CpuMemRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, UINTN Count, VOID *Buffer) {
  return AccessMemory(Width, Address, Count, Buffer, false, true, true);
}
EFI_STATUS EFIAPI CpuMemWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                              UINT64 Address, UINTN Count, VOID *Buffer) {
  return AccessMemory(Width, Address, Count, Buffer, true, true, true);
}
// False for WindowOnly opens the full 64 KiB port range, so any device attached to the port bus
// can be reached.
EFI_STATUS EFIAPI CpuIoRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                            UINTN Count, VOID *Buffer) {
  return AccessPorts(Width, Address, Count, Buffer, false, false);
}
EFI_STATUS EFIAPI CpuIoWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, UINTN Count, VOID *Buffer) {
  return AccessPorts(Width, Address, Count, Buffer, true, false);
}

// Appends one address range with inclusive limits, so a bus range of 0 to 0xFF has length 0x100.
// The struct is zero-initialised, so fields not set here stay 0 in the output.
void AppendDescriptor(std::vector<uint8_t> &Out, uint8_t Type, uint64_t Minimum, uint64_t Maximum) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR D{};
  D.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  // The length counts what follows the one-byte tag and the two-byte length field, hence the 3.
  D.Len = sizeof(D) - 3;
  D.ResType = Type;
  D.AddrSpaceGranularity = Type == ACPI_ADDRESS_SPACE_TYPE_MEM ? 32 : 0;
  D.AddrRangeMin = Minimum;
  D.AddrRangeMax = Maximum;
  D.AddrLen = Maximum - Minimum + 1;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&D);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(D));
}

// Every bridge reports the same bus, memory and port ranges, whatever its segment, because the
// register windows behind them are shared.
std::vector<uint8_t> BridgeResources() {
  std::vector<uint8_t> Out;
  AppendDescriptor(Out, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0xFF);
  AppendDescriptor(Out, ACPI_ADDRESS_SPACE_TYPE_MEM, kPciMmioBase, kPciMmioBase + kPciMmioSize - 1);
  AppendDescriptor(Out, ACPI_ADDRESS_SPACE_TYPE_IO, kPciPortBase,
                   uint64_t(kPciPortBase) + kPciPortCount - 1);
  Out.push_back(ACPI_END_TAG_DESCRIPTOR);
  // The byte after the end tag is its checksum; 0 means that none is supplied and readers accept
  // the list.
  Out.push_back(0);
  return Out;
}

// Builds a 12-byte ACPI node (4 header bytes, 4 of HID, 4 of UID) and a 4-byte end node. The
// segment serves as the UID, which keeps the paths of different bridges distinct.
std::vector<uint8_t> RootPath(uint32_t Segment) {
  std::vector<uint8_t> Path = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  uint32_t Hid = PNP_PCI_ROOT;
  const auto *H = reinterpret_cast<const uint8_t *>(&Hid);
  const auto *U = reinterpret_cast<const uint8_t *>(&Segment);
  Path.insert(Path.end(), H, H + 4);
  Path.insert(Path.end(), U, U + 4);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

void InstallBridge(EFI_BOOT_SERVICES &BS, uint32_t Segment) {
  PciState &S = State();
  auto B = std::make_unique<RootBridge>();
  for (PciFunctionSpace &F : S.Spaces) {
    if (F.Segment == Segment) {
      B->Functions.push_back(&F);
    }
  }
  B->Resources = BridgeResources();
  B->DevicePath = RootPath(Segment);
  B->Protocol = {
      .ParentHandle = nullptr,
      .PollMem = BridgePoll,
      .PollIo = BridgePoll,
      .Mem = {.Read = BridgeMemRead, .Write = BridgeMemWrite},
      .Io = {.Read = BridgeIoRead, .Write = BridgeIoWrite},
      .Pci = {.Read = BridgePciRead, .Write = BridgePciWrite},
      .CopyMem = BridgeCopy,
      .Map = BridgeMap,
      .Unmap = BridgeUnmap,
      .AllocateBuffer = BridgeAllocate,
      .FreeBuffer = BridgeFree,
      .Flush = BridgeFlush,
      .GetAttributes = BridgeGetAttributes,
      .SetAttributes = BridgeSetAttributes,
      .Configuration = BridgeConfiguration,
      .SegmentNumber = Segment,
  };
  // The null handle asks for a new one. On failure the record is freed on return, and the
  // functions of this segment get no PCI I/O protocol either.
  if (BS.InstallMultipleProtocolInterfaces(
          &B->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, B->DevicePath.data(),
          &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &B->Protocol, nullptr) != EFI_SUCCESS) {
    return;
  }
  // Taken before the move, which leaves B null. The reference stays valid because the heap object
  // itself does not move.
  RootBridge &Bridge = *B;
  S.Bridges.push_back(std::move(B));
  for (PciFunctionSpace *Space : Bridge.Functions) {
    auto F = std::make_unique<PciFunction>();
    F->Bridge = &Bridge;
    F->Space = Space;
    F->Protocol = {
        .PollMem = FunctionPoll,
        .PollIo = FunctionPoll,
        .Mem = {.Read = FunctionMemRead, .Write = FunctionMemWrite},
        .Io = {.Read = FunctionIoRead, .Write = FunctionIoWrite},
        .Pci = {.Read = FunctionConfigRead, .Write = FunctionConfigWrite},
        .CopyMem = FunctionCopy,
        .Map = FunctionMap,
        .Unmap = FunctionUnmap,
        .AllocateBuffer = FunctionAllocate,
        .FreeBuffer = FunctionFree,
        .Flush = FunctionFlush,
        .GetLocation = FunctionGetLocation,
        .Attributes = FunctionAttributes,
        .GetBarAttributes = FunctionGetBarAttributes,
        .SetBarAttributes = FunctionSetBarAttributes,
        .RomSize = 0,
        .RomImage = nullptr,
    };
    // The bridge's path without its end node, a PCI node, then the end node.
    F->DevicePath.assign(Bridge.DevicePath.begin(), Bridge.DevicePath.end() - 4);
    // The PCI node is 6 bytes and stores the function before the device, so device 0x1F, function
    // 3 ends in 3, 0x1F. The finished path is 12 + 6 + 4 = 22 bytes.
    F->DevicePath.insert(F->DevicePath.end(),
                         {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, uint8_t(Space->Function),
                          uint8_t(Space->Device), END_DEVICE_PATH_TYPE,
                          END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // A function whose install fails is dropped here, yet its configuration space can still be
    // reached through the root bridge, whose list keeps it.
    if (BS.InstallMultipleProtocolInterfaces(&F->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                             F->DevicePath.data(), &EFI_PCI_IO_PROTOCOL_GUID,
                                             &F->Protocol, nullptr) == EFI_SUCCESS) {
      S.Functions.push_back(std::move(F));
    }
  }
}

// The memory window, mapped once per process at its fixed address and refilled per platform.
void ResetMemoryWindow() {
  PciState &S = State();
  if (S.MemoryWindow == nullptr) {
    void *Map =
        mmap(reinterpret_cast<void *>(kPciMemoryWindowBase), kPciMemoryWindowSize,
             PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint and may map
    // elsewhere. Such a mapping is useless, since callers use the fixed address, so it is
    // released. MemoryWindow then stays null and the next install tries again.
    if (Map == MAP_FAILED || reinterpret_cast<uint64_t>(Map) != kPciMemoryWindowBase) {
      if (Map != MAP_FAILED) {
        munmap(Map, kPciMemoryWindowSize);
      }
      return;
    }
    S.MemoryWindow = static_cast<uint8_t *>(Map);
  }
  // Each byte depends only on its offset, so whatever an earlier platform wrote is gone and the
  // contents are repeatable.
  for (uint64_t I = 0; I < kPciMemoryWindowSize; ++I) {
    S.MemoryWindow[I] = PciMemoryWindowByte(I);
  }
}

// Puts the PCI port window on the port bus as a device backed by PciState::Ports. Both AccessPorts
// and direct users of the bus end up in these callbacks, so each window access is logged in one
// place.
void AttachPortWindow() {
  PortDevice Window;
  Window.First = kPciPortBase;
  Window.Count = kPciPortCount;
  Window.NativeWidths = 1 | 2 | 4;
  Window.Read = [](uint16_t Port, unsigned Width) {
    PciState &S = State();
    uint32_t Value = 0;
    size_t At = Port - kPciPortBase;
    // The copy stops at the end of the window: a 4-byte read with two ports left fills the low 16
    // bits and leaves the rest 0.
    std::memcpy(&Value, &S.Ports[At], std::min<size_t>(Width, kPciPortCount - At));
    Record({PciSpace::Port, false, Port, Width, Value});
    return Value;
  };
  Window.Write = [](uint16_t Port, unsigned Width, uint32_t Value) {
    PciState &S = State();
    size_t At = Port - kPciPortBase;
    std::memcpy(&S.Ports[At], &Value, std::min<size_t>(Width, kPciPortCount - At));
    Record({PciSpace::Port, true, Port, Width, Value});
  };
  Ports().Attach(std::move(Window));
}

} // namespace

// Only loads the list; nothing visible changes until InstallPciServices runs. The previous list is
// discarded first, so it is lost even when loading fails. An empty Snapshot means no PCI at all,
// and the word "host" reads the running machine, so a file of that name needs a path such as
// ./host.
bool ConfigurePci(const PciConfig &Config, std::string &Error) {
  PciState &S = State();
  S.Configured.clear();
  if (Config.Snapshot.empty()) {
    return true;
  }
  if (Config.Snapshot == "host") {
    S.Configured = ReadHostPciFunctions();
    if (S.Configured.empty()) {
      Error = "--pci host: no readable function under /sys/bus/pci/devices";
      return false;
    }
    return true;
  }
  std::ifstream In(Config.Snapshot);
  if (!In) {
    Error = "--pci '" + Config.Snapshot + "': cannot be read";
    return false;
  }
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Why;
  if (!ParsePciSnapshotText(Text.str(), S.Configured, Why)) {
    Error = "--pci '" + Config.Snapshot + "': " + Why;
    return false;
  }
  return true;
}

// Sets the list directly, without a snapshot. Bridges already installed keep working on their own
// copy until the next install.
void SetPciFunctions(std::vector<PciFunctionSpace> Functions) {
  State().Configured = std::move(Functions);
}

// Starts from a clean state for each platform: records, log and registers are reset before the
// configured functions are copied. With no functions it stops there, so no PCI or CPU I/O protocol
// is installed and no port window is attached.
void InstallPciServices(Platform &P) {
  PciState &S = State();
  S.Functions.clear();
  S.Bridges.clear();
  S.Accesses.clear();
  std::fill(S.Mmio.begin(), S.Mmio.end(), 0);
  std::fill(S.PlatformMmio.begin(), S.PlatformMmio.end(), 0);
  std::fill(S.Ports.begin(), S.Ports.end(), 0);
  // A null handle makes the install below create a new one instead of reusing a value from an
  // earlier platform.
  S.CpuIoHandle = nullptr;
  // Must follow the clearing of Functions and Bridges, which point into the old elements, and
  // precede InstallBridge, which takes pointers to the new ones.
  S.Spaces = S.Configured;
  if (S.Spaces.empty()) {
    return;
  }
  ResetMemoryWindow();
  AttachPortWindow();
  std::vector<uint32_t> Segments;
  for (const PciFunctionSpace &F : S.Spaces) {
    if (std::find(Segments.begin(), Segments.end(), F.Segment) == Segments.end()) {
      Segments.push_back(F.Segment);
    }
  }
  // Bridges are installed in ascending segment order, so the result does not depend on the order
  // of the functions in the list.
  std::sort(Segments.begin(), Segments.end());
  for (uint32_t Segment : Segments) {
    InstallBridge(P.BootServices, Segment);
  }
  S.CpuIo = {.Mem = {.Read = CpuMemRead, .Write = CpuMemWrite},
             .Io = {.Read = CpuIoRead, .Write = CpuIoWrite}};
  P.BootServices.InstallMultipleProtocolInterfaces(&S.CpuIoHandle, &EFI_CPU_IO2_PROTOCOL_GUID,
                                                   &S.CpuIo, nullptr);
}

// Returns the live log, oldest entry first. Later accesses can reallocate or trim it, and the next
// install empties it, so copy whatever must be kept.
const std::vector<PciAccess> &PciAccesses() {
  return State().Accesses;
}

} // namespace platform
