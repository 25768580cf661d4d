// pci: lists the functions below every root bridge, or dumps one function's configuration
// space (and, for a PCI Express function, its extended space) and explains it with -i. Every
// access is a configuration read through the root bridge; the command never writes.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/pci/PciInternal.h"
#include "uefi/protocol/PciRootBridgeIo.h"

namespace {

// Parses the pci command line, locates the root bridges and takes one of two paths. With no
// positional argument, the bridges' bus ranges are walked and a line is printed for each function
// that answers. With a bus and device, the bridge covering that bus is found and one configuration
// space is dumped. Both paths open bridges through the same helper and step through the same ACPI
// descriptor list, where a null list stands for buses 0 to 255. The command entry owns the handle
// array and the helpers only borrow it.
const OptionDefinition kPciOptions[] = {{u"-s", OptionKind::Value},
                                        {u"-i", OptionKind::Flag},
                                        {u"-ec", OptionKind::Value},
                                        {nullptr, OptionKind::Flag}};

constexpr UINT8 kPcieCapabilityId = 0x10;
// Capabilities lie between 40h and FFh on dword boundaries, so at most (256 - 64) / 4 = 48 can
// exist. A longer walk must be going round a loop.
constexpr UINTN kMaxCapabilityHops = 48;

EFI_STATUS OpenRootBridge(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridgeIo,
                          const UINT8 **Descriptors) {
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      Handle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(RootBridgeIo));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Resources = nullptr;
  Status = (*RootBridgeIo)->Configuration(*RootBridgeIo, &Resources);
  // A bridge that does not report its resources is still usable, so this error becomes success
  // with a null list. Other errors go back to the caller.
  if (Status == EFI_UNSUPPORTED) {
    *Descriptors = nullptr;
    return EFI_SUCCESS;
  }
  *Descriptors = static_cast<const UINT8 *>(Resources);
  return Status;
}

// Builds the value from the highest byte down, so the bytes are taken as little-endian and need no
// alignment. FF 00 00 00 00 00 00 00 gives FFh.
UINT64 ReadUnaligned64(const UINT8 *Bytes) {
  UINT64 Value = 0;
  for (UINTN I = 8; I-- > 0;) {
    Value = Value << 8 | Bytes[I];
  }
  return Value;
}

// The next bus range of a descriptor walk; NULL descriptors are one range 0-255 that never ends.
EFI_STATUS NextBusRange(const UINT8 **Descriptors, UINT16 *MinBus, UINT16 *MaxBus, BOOLEAN *IsEnd) {
  *IsEnd = FALSE;
  if (*Descriptors == nullptr) {
    *MinBus = 0;
    *MaxBus = 0xFF;
    return EFI_SUCCESS;
  }
  // The cursor moves past a descriptor before its type is tested, so the next call resumes after
  // the range returned here. It stays on the end tag, so further calls keep reporting the end.
  while ((*Descriptors)[0] != ACPI_END_TAG_DESCRIPTOR) {
    const UINT8 *D = *Descriptors;
    *Descriptors += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
    // Byte 3 is the resource type. The minimum starts at 14, after 1 + 2 + 1 + 1 + 1 bytes of
    // header and flags and 8 of granularity, and the maximum follows at 22.
    if (D[3] == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      *MinBus = UINT16(ReadUnaligned64(D + 14));
      *MaxBus = UINT16(ReadUnaligned64(D + 22));
      return EFI_SUCCESS;
    }
  }
  *IsEnd = TRUE;
  return EFI_SUCCESS;
}

// On failure *RootBridgeIo may still point to the last bridge tried, so only the status tells
// whether it is the right one.
EFI_STATUS FindRootBridgeForBus(const EFI_HANDLE *Handles, UINTN Count, UINT16 Segment, UINT16 Bus,
                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **RootBridgeIo) {
  for (UINTN I = 0; I < Count; ++I) {
    const UINT8 *Descriptors = nullptr;
    EFI_STATUS Status = OpenRootBridge(Handles[I], RootBridgeIo, &Descriptors);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((*RootBridgeIo)->SegmentNumber != Segment) {
      continue;
    }
    // With no descriptors there is no range to compare, so the matching segment alone decides.
    if (Descriptors == nullptr) {
      return EFI_SUCCESS;
    }
    for (;;) {
      UINT16 Min = 0, Max = 0;
      BOOLEAN IsEnd = FALSE;
      Status = NextBusRange(&Descriptors, &Min, &Max, &IsEnd);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (IsEnd) {
        break;
      }
      if (Bus >= Min && Bus <= Max) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

SHELL_STATUS ListFunctions(const EFI_HANDLE *Handles, UINTN Count) {
  BOOLEAN HeadingShown = FALSE;
  for (UINTN H = 0; H < Count; ++H) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    const UINT8 *Descriptors = nullptr;
    if (EFI_ERROR(OpenRootBridge(Handles[H], &Bridge, &Descriptors))) {
      PrintDebug1(STR_PCI_HANDLE_CFG_ERR, u"pci");
      return SHELL_NOT_FOUND;
    }
    for (;;) {
      UINT16 MinBus = 0, MaxBus = 0;
      BOOLEAN IsEnd = FALSE;
      if (EFI_ERROR(NextBusRange(&Descriptors, &MinBus, &MaxBus, &IsEnd))) {
        PrintDebug1(STR_PCI_BUS_RANGE_ERR, u"pci");
        return SHELL_NOT_FOUND;
      }
      if (IsEnd) {
        break;
      }
      for (UINT16 Bus = MinBus; Bus <= MaxBus; ++Bus) {
        for (UINT8 Device = 0; Device <= 0x1F; ++Device) {
          for (UINT8 Function = 0; Function <= 7; ++Function) {
            if (IsExecutionBreakRequested()) {
              return SHELL_ABORTED;
            }
            UINT64 Address = EFI_PCI_ADDRESS(Bus, Device, Function, 0);
            // FFFFh is what an absent function reads as. Starting from it means that a failed read
            // that leaves the variable alone also counts as absent.
            UINT16 Vendor = 0xFFFF;
            Bridge->Pci.Read(Bridge, EfiPciWidthUint16, Address, 1, &Vendor);
            if (Vendor == 0xFFFF) {
              // A device must implement function 0, so its absence rules out the other seven.
              // Higher function numbers may have gaps, so there the scan goes on.
              if (Function == 0) {
                break;
              }
              continue;
            }
            if (!HeadingShown) {
              PrintDebug1(STR_PCI_LINE_TITLE);
              HeadingShown = TRUE;
            }
            UINT8 Header[16] = {};
            Bridge->Pci.Read(Bridge, EfiPciWidthUint32, Address, 4, Header);
            PrintDebug1(STR_PCI_LINE_P1, UINTN(Bridge->SegmentNumber), UINTN(Bus), UINTN(Device),
                        UINTN(Function));
            PrintPciClass(Header + 9, FALSE);
            PrintDebug1(STR_PCI_LINE_P2, UINTN(Header[0] | Header[1] << 8),
                        UINTN(Header[2] | Header[3] << 8), UINTN(Header[9]));
            // Bit 7 of the header type marks a multi-function device. With 00h the scan stops
            // after function 0; with 80h it goes on to functions 1 to 7.
            if (Function == 0 && (Header[0x0E] & 0x80) == 0) {
              break;
            }
          }
        }
        // Bus is 16 bits wide, so stepping past FFFFh would wrap to 0 and the loop would never end
        // when MaxBus is FFFFh.
        if (Bus == 0xFFFF) {
          break;
        }
      }
      // A null list never sets IsEnd, so without this exit the same 0-255 range would be scanned
      // again and again.
      if (Descriptors == nullptr) {
        break;
      }
    }
  }
  return SHELL_SUCCESS;
}

// A hexadecimal argument no larger than Max into *Value; FALSE with its message printed.
BOOLEAN ReadPciNumber(const CHAR16 *Text, UINT64 Max, UINT64 *Value) {
  if (!IsNumberArgument(Text, TRUE, FALSE) || EFI_ERROR(ParseNumber(Text, Value, TRUE, FALSE))) {
    PrintDebug1(STR_PCI_NOT_HEX, u"pci", Text);
    return FALSE;
  }
  if (*Value > Max) {
    PrintDebug1(STR_GEN_PARAM_INV, u"pci", Text);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS DumpFunction(const CommandArguments &Arguments, const EFI_HANDLE *Handles,
                          UINTN Count) {
  UINT64 Segment = 0, Bus = 0, Device = 0, Function = 0, Filter = 0xFFFF;
  const CHAR16 *SegmentText = Arguments.Value(u"-s");
  const CHAR16 *FilterText = Arguments.Value(u"-ec");
  // The chain stops at the first bad argument, so only one message appears. An omitted segment or
  // function stays 0.
  if ((SegmentText != nullptr && !ReadPciNumber(SegmentText, 0xFFFF, &Segment)) ||
      (FilterText != nullptr && !ReadPciNumber(FilterText, 0xFFFF, &Filter)) ||
      !ReadPciNumber(Arguments.Positional(1), 0xFF, &Bus) ||
      !ReadPciNumber(Arguments.Positional(2), 0x1F, &Device) ||
      (Arguments.Count() > 3 && !ReadPciNumber(Arguments.Positional(3), 7, &Function))) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
  if (EFI_ERROR(FindRootBridgeForBus(Handles, Count, UINT16(Segment), UINT16(Bus), &Bridge))) {
    PrintDebug1(STR_PCI_NO_RB, u"pci", UINTN(Segment), UINTN(Bus));
    return SHELL_NOT_FOUND;
  }
  UINT8 Config[kPciHeaderBytes] = {};
  UINT64 Address = EFI_PCI_ADDRESS(Bus, Device, Function, 0);
  if (EFI_ERROR(Bridge->Pci.Read(Bridge, EfiPciWidthUint8, Address, sizeof(Config), Config))) {
    PrintDebug1(STR_PCI_NO_CFG, u"pci");
    return SHELL_ACCESS_DENIED;
  }
  PrintDebug1(STR_PCI_INFO, UINTN(Segment), UINTN(Bus), UINTN(Device), UINTN(Function),
              UINTN(Segment), UINTN(Bus), UINTN(Device), UINTN(Function));
  PrintHexDump(2, 0, 0x40, Config);
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
  PrintHexDump(2, 0x40, kPciHeaderBytes - 0x40, Config + 0x40);

  UINT8 Pcie = FindPciCapability(Config, kPcieCapabilityId);
  PoolPointer<UINT8> Extended;
  if (Pcie != 0) {
    Extended.Reset(static_cast<UINT8 *>(ObtainZeroedPool(kPciExtendedBytes)));
    // The low register byte reaches only FFh, so extended offsets go in the upper 32 bits of the
    // address. 100h is the first byte past the regular 256.
    UINT64 ExtendedAddress = Address | (UINT64(0x100) << 32);
    // A failed read or a break empties the buffer, which skips both the extended dump and the
    // capability explanation below. The common header can still be explained.
    if (Extended && (EFI_ERROR(Bridge->Pci.Read(Bridge, EfiPciWidthUint32, ExtendedAddress,
                                                kPciExtendedBytes / 4, Extended.Get())) ||
                     IsExecutionBreakRequested())) {
      Extended.Reset();
    }
    if (Extended) {
      PrintDebug1(STR_PCI_EXT_TITLE);
      PrintHexDump(2, 0x100, kPciExtendedBytes, Extended.Get());
    }
  }
  if (Arguments.Has(u"-i")) {
    ExplainCommonHeader(Config);
    if (Extended && !IsExecutionBreakRequested()) {
      ExplainPcieCapability(Config, Pcie, Extended.Get(), kPciExtendedBytes, UINT16(Filter));
    }
  }
  return SHELL_SUCCESS;
}

} // namespace

// Returns the capability's offset, or 0 if status bit 4 reports no list, the list ends or a
// pointer is malformed. Config must hold all 256 bytes, since a pointer can be as high as FCh.
UINT8 FindPciCapability(const UINT8 *Config, UINT8 Id) {
  if ((Config[0x06] & 0x10) == 0) {
    return 0;
  }
  UINT8 Type = Config[0x0E] & 0x7F;
  // Header types 0 and 1 keep the list pointer at 34h and CardBus headers, type 2, at 14h. Other
  // types get 0, which fails the loop condition at once.
  UINT8 Pointer = Type <= 1 ? Config[0x34] : Type == 2 ? Config[0x14] : 0;
  // For Id 10h with 50h at the list pointer, 01h at 50h, 70h at 51h and 10h at 70h, the first hop
  // moves on to 70h and the second returns 70h.
  for (UINTN Hop = 0; Pointer >= 0x40 && Hop < kMaxCapabilityHops; ++Hop) {
    if ((Pointer & 3) != 0) {
      return 0;
    }
    if (Config[Pointer] == Id) {
      return Pointer;
    }
    UINT8 Next = Config[Pointer + 1];
    if (Next == Pointer) {
      return 0;
    }
    Pointer = Next;
  }
  return 0;
}

SHELL_STATUS EFIAPI PciCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"pci", kPciOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  // The count includes the command name: 1 lists everything, 2 has a bus but no device, 3 means
  // function 0 and 4 names the function.
  if (Count == 2) {
    PrintDebug1(STR_GEN_TOO_FEW, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    PrintDebug1(STR_GEN_TOO_MANY, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  constexpr const CHAR16 *kValueFlags[] = {u"-ec", u"-s"};
  for (const CHAR16 *Flag : kValueFlags) {
    if (Arguments.Has(Flag) && Arguments.Value(Flag) == nullptr) {
      PrintDebug1(STR_GEN_NO_VALUE, u"pci", Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Room for one handle where pointers are 8 bytes. If that is too small, LocateHandle stores the
  // needed byte count in Size, which the second allocation then uses.
  UINTN Size = 8;
  PoolPointer<EFI_HANDLE> Handles(static_cast<EFI_HANDLE *>(ObtainPool(Size)));
  if (!Handles) {
    PrintDebug1(STR_GEN_OUT_MEM, u"pci");
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ModuleBootServices->LocateHandle(
      ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Size, Handles.Get());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Handles.Reset(static_cast<EFI_HANDLE *>(ObtainPool(Size)));
    if (!Handles) {
      PrintDebug1(STR_GEN_OUT_MEM, u"pci");
      return SHELL_OUT_OF_RESOURCES;
    }
    Status = ModuleBootServices->LocateHandle(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
                                              nullptr, &Size, Handles.Get());
  }
  if (EFI_ERROR(Status) || Size == 0) {
    PrintDebug1(STR_GEN_NO_ROOT_BRIDGE, u"pci");
    return SHELL_NOT_FOUND;
  }
  UINTN HandleCount = Size / sizeof(EFI_HANDLE);
  if (Count == 1) {
    return ListFunctions(Handles.Get(), HandleCount);
  }
  return DumpFunction(Arguments, Handles.Get(), HandleCount);
}
