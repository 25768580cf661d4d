// mm: reads or writes one item of 1, 2, 4 or 8 bytes in system memory, MMIO, I/O ports or PCI
// (Express) configuration space, and walks forward item by item when interactive. An access
// goes through the root bridge that covers it, else CPU I/O 2, else direct port or MMIO access.
#include "commonlib/io/MappedIo.h"
#include "commonlib/io/PortIo.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "pi/CpuIo2.h"
#include "shell/core/support/lib/Prompts.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/PciRootBridgeIo.h"

namespace {

// Reads or writes items of a chosen width in one of five address spaces. MmCommand turns the
// arguments into an MmRequest, has LocateMmIoPath find the protocols for the address, then does
// one write, one display or an interactive walk. All three go through AccessMm, which copies plain
// memory directly, sends configuration accesses to the root bridge alone, and gives MMIO and port
// accesses up to three routes in turn. The width and alignment checks must come before any access,
// because the helpers rely on a width of 1, 2, 4 or 8.
enum class AccessKind { Mem, Mmio, Io, Pci, Pcie };

const OptionDefinition kMmOptions[] = {{u"-mmio", OptionKind::Flag}, {u"-mem", OptionKind::Flag},
                                       {u"-io", OptionKind::Flag},   {u"-pci", OptionKind::Flag},
                                       {u"-pcie", OptionKind::Flag}, {u"-n", OptionKind::Flag},
                                       {u"-w", OptionKind::Value},   {nullptr, OptionKind::Flag}};

// Indexed by the numeric value of AccessKind, so both must keep the same order.
constexpr const CHAR16 *kLabels[] = {u"%HMEM%N", u"%HMMIO%N", u"%HIO%N", u"%HPCI%N", u"%HPCIE%N"};

// The largest value that fits the width, such as 0xFFFF for 2 bytes. Width 8 is handled apart
// because shifting a 64-bit value by 64 is undefined.
UINT64 WidthMask(UINTN Width) {
  return Width == 8 ? ~UINT64(0) : (UINT64(1) << (8 * Width)) - 1;
}

// Gives 0 to 3 for 1, 2, 4 and 8 bytes. These equal the first four width values of both the root
// bridge and the CPU I/O protocol, so one code can be cast to either type.
UINT32 WidthCode(UINTN Width) {
  return Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3;
}

struct PciLocation {
  UINT32 Segment, Bus, Device, Function, Register;
};

// Splits a packed address into its fields. PCI has an 8-bit register: 0x000102030010 is segment 1,
// bus 2, device 3, function 0, register 0x10. PCI Express has a 12-bit register, which moves the
// other fields up by four bits: 0x1020300100 is the same function with register 0x100.
PciLocation DecodeMmPciAddress(BOOLEAN IsPci, UINT64 Address) {
  if (IsPci) {
    return {UINT32(Address >> 32) & 0xFFFF, UINT32(Address >> 24) & 0xFF,
            UINT32(Address >> 16) & 0xFF, UINT32(Address >> 8) & 0xFF, UINT32(Address) & 0xFF};
  }
  return {UINT32(Address >> 36) & 0xFFFF, UINT32(Address >> 28) & 0xFF,
          UINT32(Address >> 20) & 0xFF, UINT32(Address >> 12) & 0xFF, UINT32(Address) & 0xFFF};
}

// Copies the bytes because the fields read this way, at offsets 14 and 22, are not aligned for a
// 64-bit load.
UINT64 ReadDescriptor64(const UINT8 *Bytes) {
  UINT64 Value = 0;
  MoveBytes(&Value, Bytes, sizeof(Value));
  return Value;
}

// CPU I/O 2 (NULL when absent) and the root bridge covering Address (NULL when none); FALSE only
// when no root-bridge handle could be listed.
BOOLEAN LocateMmIoPath(AccessKind Kind, UINT64 Address, EFI_CPU_IO2_PROTOCOL **CpuIo,
                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridgeIo) {
  *CpuIo = nullptr;
  *RootBridgeIo = nullptr;
  // A missing CPU I/O 2 protocol is no error, since AccessMm has another route after it.
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_CPU_IO2_PROTOCOL_GUID, nullptr,
                                                   reinterpret_cast<VOID **>(CpuIo)))) {
    *CpuIo = nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count, &Buffer)) ||
      Count == 0) {
    // CpuIo may already be set at this point. MmCommand treats FALSE as fatal for configuration
    // space only.
    return FALSE;
  }
  PoolPointer<EFI_HANDLE> Handles(Buffer);
  bool IsConfig = Kind == AccessKind::Pci || Kind == AccessKind::Pcie;
  // The result is used only when IsConfig is true. For the other kinds Address is compared as it
  // stands.
  PciLocation Where = DecodeMmPciAddress(Kind == AccessKind::Pci, Address);
  // Ends at the first bridge that matches. Plain memory needs no bridge, so the loop does not run
  // for it.
  for (UINTN I = 0; I < Count && *RootBridgeIo == nullptr && Kind != AccessKind::Mem; ++I) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handles.Get()[I],
                                                     &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
                                                     reinterpret_cast<VOID **>(&Bridge)))) {
      continue;
    }
    // Bus numbers repeat from one segment to another, so the segment has to match before the bus
    // range means anything.
    if (IsConfig && Bridge->SegmentNumber != Where.Segment) {
      continue;
    }
    VOID *Resources = nullptr;
    // A bridge that cannot list its ranges cannot be matched to the address, so the search moves
    // on to the next.
    if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == nullptr) {
      continue;
    }
    // The resource list is a run of equally sized ACPI address space descriptors closed by an end
    // tag. Byte 3 gives the resource type, and offsets 14 and 22 hold the lowest and highest value
    // of the range.
    for (const auto *D = static_cast<const UINT8 *>(Resources); D[0] != ACPI_END_TAG_DESCRIPTOR;
         D += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      UINT64 Min = ReadDescriptor64(D + 14);
      UINT64 Max = ReadDescriptor64(D + 22);
      // Configuration accesses are matched by bus number and the others by the address itself.
      // Both ends are inclusive, so bus 0x3F still belongs to a range of 0 to 0x3F.
      UINT64 Value = IsConfig ? Where.Bus : Address;
      bool Chosen = Value >= Min && Value <= Max &&
                    ((D[3] == ACPI_ADDRESS_SPACE_TYPE_BUS && IsConfig) ||
                     (D[3] == ACPI_ADDRESS_SPACE_TYPE_IO && Kind == AccessKind::Io) ||
                     (D[3] == ACPI_ADDRESS_SPACE_TYPE_MEM && Kind == AccessKind::Mmio));
      if (Chosen) {
        *RootBridgeIo = Bridge;
        // Leaves the descriptor loop only. The outer loop then stops because RootBridgeIo is no
        // longer null.
        break;
      }
    }
  }
  return TRUE;
}

// Last route for MMIO and ports, used when neither protocol did the access. The width picks an
// accessor of that size, because a device register may respond differently to one wide access than
// to several narrow ones.
VOID DirectAccess(AccessKind Kind, BOOLEAN IsRead, UINT64 Address, UINTN Width, UINT64 *Value) {
  auto At = UINTN(Address);
  if (Kind == AccessKind::Io) {
    if (IsRead) {
      *Value = Width == 1   ? ReadPort8(At)
               : Width == 2 ? ReadPort16(At)
               : Width == 4 ? ReadPort32(At)
                            : 0;
    } else if (Width == 1) {
      WritePort8(At, UINT8(*Value));
    } else if (Width == 2) {
      WritePort16(At, UINT16(*Value));
    } else if (Width == 4) {
      WritePort32(At, UINT32(*Value));
    }
    return;
  }
  if (IsRead) {
    *Value = Width == 1   ? ReadMapped8(At)
             : Width == 2 ? ReadMapped16(At)
             : Width == 4 ? ReadMapped32(At)
                          : ReadMapped64(At);
  } else if (Width == 1) {
    WriteMapped8(At, UINT8(*Value));
  } else if (Width == 2) {
    WriteMapped16(At, UINT16(*Value));
  } else if (Width == 4) {
    WriteMapped32(At, UINT32(*Value));
  } else {
    WriteMapped64(At, *Value);
  }
}

// One access of Width bytes between the item at Address and *Value.
EFI_STATUS AccessMm(AccessKind Kind, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo,
                    EFI_CPU_IO2_PROTOCOL *CpuIo, BOOLEAN IsRead, UINT64 Address, UINTN Width,
                    UINT64 *Value) {
  // Memory and configuration space finish inside the switch. MMIO and ports leave it through
  // default and go on to the routes below.
  switch (Kind) {
  case AccessKind::Mem:
    if (IsRead) {
      *Value = 0;
      // Only Width bytes are copied, into the low end of Value on a little-endian machine. The
      // zero stored beforehand keeps the higher bytes clear.
      MoveBytes(Value, reinterpret_cast<const VOID *>(UINTN(Address)), Width);
    } else {
      MoveBytes(reinterpret_cast<VOID *>(UINTN(Address)), Value, Width);
    }
    return EFI_SUCCESS;
  case AccessKind::Pci:
  case AccessKind::Pcie: {
    if (RootBridgeIo == nullptr) {
      return EFI_NOT_FOUND;
    }
    PciLocation L = DecodeMmPciAddress(Kind == AccessKind::Pci, Address);
    UINT64 BridgeAddress = EFI_PCI_ADDRESS(L.Bus, L.Device, L.Function, 0);
    // The root bridge address keeps registers up to 0xFF in its low byte and larger ones in its
    // upper 32 bits, so 0x10 is added as is and 0x100 as 0x100 shifted left by 32.
    BridgeAddress |= L.Register <= 0xFF ? UINT64(L.Register) : UINT64(L.Register) << 32;
    auto W = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(WidthCode(Width));
    if (IsRead) {
      *Value = 0;
    }
    // Configuration space has no second route, so the bridge's status goes straight back to the
    // caller.
    return IsRead ? RootBridgeIo->Pci.Read(RootBridgeIo, W, BridgeAddress, 1, Value)
                  : RootBridgeIo->Pci.Write(RootBridgeIo, W, BridgeAddress, 1, Value);
  }
  default:
    break;
  }
  if (IsRead) {
    *Value = 0;
  }
  bool Io = Kind == AccessKind::Io;
  // Starting with an error makes a missing bridge look like a failed one, so the CPU I/O attempt
  // follows in both cases.
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (RootBridgeIo != nullptr) {
    auto W = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(WidthCode(Width));
    const EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS &Space = Io ? RootBridgeIo->Io : RootBridgeIo->Mem;
    Status = (IsRead ? Space.Read : Space.Write)(RootBridgeIo, W, Address, 1, Value);
  }
  if (EFI_ERROR(Status) && CpuIo != nullptr) {
    auto W = static_cast<EFI_CPU_IO_PROTOCOL_WIDTH>(WidthCode(Width));
    const EFI_CPU_IO_PROTOCOL_ACCESS &Space = Io ? CpuIo->Io : CpuIo->Mem;
    Status = (IsRead ? Space.Read : Space.Write)(CpuIo, W, Address, 1, Value);
  }
  // Reached with an error when there was no protocol to use or the last one tried failed.
  // DirectAccess returns no status, so none is left to pass on.
  if (EFI_ERROR(Status)) {
    DirectAccess(Kind, IsRead, Address, Width, Value);
  }
  return EFI_SUCCESS;
}

// Prints nothing on failure, unlike its counterpart in dmem, because callers use different
// messages, and for a width a failure is just one step of the parsing.
BOOLEAN ReadHex(const CHAR16 *Text, UINT64 *Value) {
  return IsNumberArgument(Text, TRUE, FALSE) && !EFI_ERROR(ParseNumber(Text, Value, TRUE, FALSE));
}

// Settled once by MmCommand and then passed as const. ShowItem and the walk take the current
// address separately, so Address keeps the starting point.
struct MmRequest {
  AccessKind Kind;
  UINTN Width;
  UINT64 Address;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge;
};

// The label, the address and the value of one item, shown before the walk's prompt.
BOOLEAN ShowItem(const MmRequest &R, UINT64 Address, BOOLEAN WithLocation, const CHAR16 *Tail) {
  UINT64 Value = 0;
  if (EFI_ERROR(AccessMm(R.Kind, R.Bridge, R.CpuIo, TRUE, Address, R.Width, &Value))) {
    PrintDebug1(STR_MM_READ_FAILED, u"mm", Address);
    return FALSE;
  }
  // Without the location only the bare value is printed, which is what a script gets.
  if (WithLocation) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, kLabels[UINTN(R.Kind)]);
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"  0x%016lx : ", Address);
  }
  // The digit count is twice the width, so a 4-byte item shows eight digits, padded with zeros.
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"0x%0*lx%s", R.Width * 2,
                   Value & WidthMask(R.Width), Tail);
  return TRUE;
}

// Each turn shows an item and waits for a line. Empty input steps on, a number is written before
// stepping on, and q or a full stop ends the walk. A failed read ends it with an error.
SHELL_STATUS WalkInteractively(const MmRequest &R) {
  UINT64 Address = R.Address;
  for (;;) {
    if (!ShowItem(R, Address, TRUE, u" > ")) {
      return SHELL_DEVICE_ERROR;
    }
    VOID *Response = nullptr;
    EFI_STATUS Status = WaitForUserResponse(PromptFreeForm, nullptr, &Response);
    // The response is handed to its owner before any of the exits below, so they need no release
    // of their own.
    PoolPointer<CHAR16> Line(static_cast<CHAR16 *>(Response));
    if (Status == EFI_ABORTED || IsExecutionBreakRequested()) {
      return SHELL_SUCCESS;
    }
    const CHAR16 *Text = Line.Get();
    // Skips leading blanks, so a q after spaces still quits and a line of spaces counts as empty.
    while (Text != nullptr && *Text == u' ') {
      ++Text;
    }
    if (Text != nullptr && (*Text == u'q' || *Text == u'Q' || *Text == u'.')) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
      return SHELL_SUCCESS;
    }
    if (Text == nullptr || *Text == 0) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
      // Moves on without writing: from 0x1000 with width 4 the next item is 0x1004.
      Address += R.Width;
      continue;
    }
    UINT64 Value = 0;
    // Refuses text that is not a number and values too big for the item, such as 0x100 at width 1.
    // The address stays put, so the same item is read and shown again.
    if (!IsNumberSyntax(Text, TRUE, TRUE, FALSE) ||
        EFI_ERROR(ParseNumber(Text, &Value, TRUE, TRUE)) || Value > WidthMask(R.Width)) {
      PrintDebug1(STR_MM_BAD_INPUT, u"mm");
      continue;
    }
    // A failed write is reported but does not end the walk, which goes on to the next item.
    if (EFI_ERROR(AccessMm(R.Kind, R.Bridge, R.CpuIo, FALSE, Address, R.Width, &Value))) {
      PrintDebug1(STR_MM_WRITE_FAILED, u"mm", Address);
    }
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
    Address += R.Width;
  }
}

} // namespace

SHELL_STATUS EFIAPI MmCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"mm", kMmOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Count < 2) {
    PrintDebug1(STR_GEN_TOO_FEW, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    PrintDebug1(STR_GEN_TOO_MANY, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  // Catches -w given as the last word with nothing after it. Otherwise the null value would look
  // like no -w at all, and the default width would apply.
  if (Arguments.Has(u"-w") && Arguments.Value(u"-w") == nullptr) {
    PrintDebug1(STR_GEN_NO_VALUE, u"mm", u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  MmRequest R{AccessKind::Mem, 1, 0, nullptr, nullptr};
  UINTN KindFlags = 0;
  const struct {
    const CHAR16 *Flag;
    AccessKind Kind;
  } kKinds[] = {{u"-pcie", AccessKind::Pcie},
                {u"-pci", AccessKind::Pci},
                {u"-io", AccessKind::Io},
                {u"-mem", AccessKind::Mem},
                {u"-mmio", AccessKind::Mmio}};
  // Counts the flags instead of stopping at the first, so that two address spaces in one command
  // can be refused. With none, the initial Mem stands.
  for (const auto &K : kKinds) {
    if (Arguments.Has(K.Flag)) {
      R.Kind = K.Kind;
      ++KindFlags;
    }
  }
  if (KindFlags > 1) {
    PrintDebug1(STR_GEN_TOO_MANY, u"mm");
    return SHELL_INVALID_PARAMETER;
  }
  // A script has nobody to answer the prompt, so an active batch turns the walk off just as -n
  // does.
  BOOLEAN Interactive = !BoundShellProtocol->BatchIsActive() && !Arguments.Has(u"-n");
  if (const CHAR16 *WidthText = Arguments.Value(u"-w")) {
    UINT64 Width = 0;
    // The width is tried as decimal first and then through ReadHex. Zero marks text that neither
    // could read, and the check below rejects it with the other unsupported widths.
    BOOLEAN Decimal = IsNumberArgument(WidthText, FALSE, FALSE) &&
                      !EFI_ERROR(ParseNumber(WidthText, &Width, FALSE, FALSE));
    if (!Decimal && !ReadHex(WidthText, &Width)) {
      Width = 0;
    }
    if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
      PrintDebug1(STR_GEN_PARAM_BAD_VALUE, u"mm", WidthText, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
    R.Width = UINTN(Width);
  }
  const CHAR16 *AddressText = Arguments.Positional(1);
  if (!ReadHex(AddressText, &R.Address)) {
    PrintDebug1(STR_GEN_PARAM_INV, u"mm", AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  // Width is known to be nonzero here, so the remainder is defined. Address 0x1002 with width 4
  // leaves 2 and is refused. Since the walk adds Width each time, later items stay aligned too.
  if (R.Address % R.Width != 0) {
    PrintDebug1(STR_MM_NOT_ALIGNED, u"mm", R.Address);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Listed = LocateMmIoPath(R.Kind, R.Address, &R.CpuIo, &R.Bridge);
  // Only configuration space depends on a bridge. For the other kinds a null bridge is fine, and
  // the result of the search is not checked.
  if (R.Kind == AccessKind::Pci || R.Kind == AccessKind::Pcie) {
    if (!Listed) {
      PrintDebug1(STR_GEN_NO_ROOT_BRIDGE, u"mm");
      return SHELL_NOT_FOUND;
    }
    if (R.Bridge == nullptr) {
      PrintDebug1(STR_MM_PCIE_ADDRESS_RANGE, u"mm", R.Address);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // A value on the command line means one write and no prompt, with or without -n.
  if (Count == 3) {
    const CHAR16 *ValueText = Arguments.Positional(2);
    UINT64 Value = 0;
    // The value must fit the width: 0x1FF is refused for one byte rather than cut down to 0xFF.
    if (!ReadHex(ValueText, &Value) || Value > WidthMask(R.Width)) {
      PrintDebug1(STR_GEN_PARAM_INV, u"mm", ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    // A write that does not reach its target is reported rather than passed off as done.
    if (EFI_ERROR(AccessMm(R.Kind, R.Bridge, R.CpuIo, FALSE, R.Address, R.Width, &Value))) {
      PrintDebug1(STR_MM_WRITE_FAILED, u"mm", R.Address);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (!Interactive) {
    // Within a script the label and address are left out, while -n at the prompt keeps them.
    return ShowItem(R, R.Address, !BoundShellProtocol->BatchIsActive(), u"\r\n")
               ? SHELL_SUCCESS
               : SHELL_DEVICE_ERROR;
  }
  return WalkInteractively(R);
}
