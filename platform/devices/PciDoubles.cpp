// The PCI doubles: configuration access to the snapshot, the bridge's windows, function
// locations.
#include "platform/devices/PciDoubles.h"

#include "platform/devices/DeviceDoubles.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Models PCI configuration space as a snapshot owned by the root bridge double. Reads and writes
// arrive either through the bridge, with bus, device and function packed in an address, or through
// a function's own protocol, which knows its location. Both routes end in AccessConfig on the same
// snapshot, so a write by one is seen by the other. The bridge also reports its windows as ACPI
// descriptors built once at installation. Function doubles are made from the snapshot's entries
// and keep a plain pointer to the bridge, which must outlive them.
constexpr uint32_t kBridgeSignature = SIGNATURE_32('P', 'R', 'B', 'D');
constexpr uint32_t kFunctionSignature = SIGNATURE_32('P', 'I', 'O', 'D');

// Leads from the embedded Bridge member back to its record; callers test for null before they
// touch the snapshot or the attributes.
RootBridgeDouble *FromBridge(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  return RecordFromInterface<RootBridgeDouble, &RootBridgeDouble::Bridge, kBridgeSignature>(This);
}

PciIoDouble *FromIo(EFI_PCI_IO_PROTOCOL *This) {
  return RecordFromInterface<PciIoDouble, &PciIoDouble::Io, kFunctionSignature>(This);
}

// Bytes per element of a plain (not FIFO or fill) width; 0 for the others.
size_t WidthBytes(uint32_t Width) {
  // Widths 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes. Callers refuse the 0 given for larger values,
  // so the FIFO and fill forms do not reach the copy.
  return Width <= 3 ? size_t(1) << Width : 0;
}

// Copies Bytes bytes at Offset of a function's space to or from Buffer.
EFI_STATUS AccessConfig(PciConfigSnapshot &Config, uint32_t Key, uint32_t Offset, size_t Bytes,
                        void *Buffer, bool Write) {
  // Offset is tested first so that 256 - Offset cannot wrap around. At offset 252 four bytes fit
  // and eight are refused; offset 256 passes only with zero bytes.
  if (Offset > 256 || Bytes > 256 - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(Config.begin(), Config.end(),
                         [Key](const auto &Entry) { return Entry.first == Key; });
  // A function without an entry behaves like an empty slot: reads give all ones, writes are
  // dropped, and both succeed. A scan can therefore probe for devices by reading a vendor ID of
  // 0xFFFF.
  if (It == Config.end()) {
    if (!Write) {
      std::memset(Buffer, 0xFF, Bytes);
    }
    return EFI_SUCCESS;
  }
  // Writes go into the snapshot byte for byte, with no read-only bits or side effects, and later
  // reads return what was written.
  if (Write) {
    std::memcpy(It->second.data() + Offset, Buffer, Bytes);
  } else {
    std::memcpy(Buffer, It->second.data() + Offset, Bytes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BridgeConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                        VOID *Buffer, bool Write) {
  RootBridgeDouble *D = FromBridge(This);
  // Worked out before the checks because an Element of 0 is itself one of the reasons to refuse
  // the call.
  size_t Element = WidthBytes(Width);
  if (D == nullptr || Buffer == nullptr || Element == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The address packs the register in bits 0 to 7, the function from bit 8, the device from bit 16
  // and the bus from bit 24. For example, 0x02030410 is bus 2, device 3, function 4, register
  // 0x10.
  uint32_t Bus = uint32_t(Address >> 24) & 0xFF;
  uint32_t Device = uint32_t(Address >> 16) & 0x1F;
  uint32_t Function = uint32_t(Address >> 8) & 0x07;
  uint32_t Register = uint32_t(Address & 0xFF);
  // Count is in elements while AccessConfig takes bytes: width 2 with a count of 4 moves 4 * 4 =
  // 16 bytes. The range check covers the whole transfer, so nothing is copied in part.
  return AccessConfig(D->Config, PciFunctionKey(Bus, Device, Function), Register, Element * Count,
                      Buffer, Write);
}

EFI_STATUS EFIAPI BridgeConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                   UINTN Count, VOID *Buffer) {
  return BridgeConfig(This, Width, Address, Count, Buffer, false);
}

EFI_STATUS EFIAPI BridgeConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID *Buffer) {
  return BridgeConfig(This, Width, Address, Count, Buffer, true);
}

// Memory and I/O space, DMA and flushing are not modelled.
EFI_STATUS EFIAPI BridgePoll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64, UINT64, UINT64,
                             UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BridgeSpace(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *,
                              EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID *) {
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
// Succeeds because configuration writes take effect at once and nothing is left pending.
EFI_STATUS EFIAPI BridgeFlush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BridgeGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports,
                                      UINT64 *Attributes) {
  RootBridgeDouble *D = FromBridge(This);
  // Either output may be null, but not both, since the call would then have nothing to report.
  if (D == nullptr || (Supports == nullptr && Attributes == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != nullptr) {
    *Supports = D->Supports;
  }
  if (Attributes != nullptr) {
    *Attributes = D->Attributes;
  }
  return EFI_SUCCESS;
}

// Replaces the whole attribute set instead of adding to it. The two trailing resource pointers are
// ignored and what they point to stays unchanged.
EFI_STATUS EFIAPI BridgeSetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes,
                                      UINT64 *, UINT64 *) {
  RootBridgeDouble *D = FromBridge(This);
  // With Supports at 0x3, a request for 0x1 is stored and one for 0x4 is refused with the old
  // value kept. The null test comes first because the second test reads D.
  if (D == nullptr || (Attributes & ~D->Supports) != 0) {
    return EFI_UNSUPPORTED;
  }
  D->Attributes = Attributes;
  return EFI_SUCCESS;
}

// Hands out the address of the double's own descriptor bytes, not a pool copy. The caller must not
// free it, and it holds as long as Resources is not changed.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  RootBridgeDouble *D = FromBridge(This);
  if (D == nullptr || Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Resources = D->Resources.data();
  return EFI_SUCCESS;
}

// The counterpart of BridgeConfig for a single function: the location comes from the double, so
// Offset is just the register. The range check in AccessConfig applies here in the same way.
EFI_STATUS IoConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                    UINTN Count, VOID *Buffer, bool Write) {
  PciIoDouble *D = FromIo(This);
  size_t Element = WidthBytes(Width);
  if (D == nullptr || Buffer == nullptr || Element == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The snapshot belongs to the bridge, so this follows the Bridge pointer on every access and
  // needs the bridge double to be alive.
  return AccessConfig(D->Bridge->Config, PciFunctionKey(D->Bus, D->Device, D->Function), Offset,
                      Element * Count, Buffer, Write);
}

EFI_STATUS EFIAPI IoConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                               UINT32 Offset, UINTN Count, VOID *Buffer) {
  return IoConfig(This, Width, Offset, Count, Buffer, false);
}

EFI_STATUS EFIAPI IoConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                UINT32 Offset, UINTN Count, VOID *Buffer) {
  return IoConfig(This, Width, Offset, Count, Buffer, true);
}

EFI_STATUS EFIAPI IoPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64,
                         UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoSpace(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN,
                          VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoCopy(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8,
                         UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoMap(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                        EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoUnmap(EFI_PCI_IO_PROTOCOL *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoAllocate(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                             VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoFree(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoFlush(EFI_PCI_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

// The segment is read from the bridge's protocol structure, the other three from the function's
// own record. Four non-null outputs are required, and none is written unless the arguments pass.
EFI_STATUS EFIAPI IoGetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                UINTN *Device, UINTN *Function) {
  PciIoDouble *D = FromIo(This);
  if (D == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr ||
      Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = D->Bridge->Bridge.SegmentNumber;
  *Bus = D->Bus;
  *Device = D->Device;
  *Function = D->Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoAttributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION,
                               UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoGetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoSetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

// Turns the windows into one byte list: a descriptor per window in the given order, then an end
// tag. BridgeConfiguration returns it as it stands.
std::vector<uint8_t> WindowDescriptors(const std::vector<PciWindow> &Windows) {
  std::vector<uint8_t> Out;
  for (const PciWindow &W : Windows) {
    // Zeroing the structure leaves the fields not set below, such as the translation offset, at 0.
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR D{};
    D.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    // The length leaves out the 3 bytes of the tag and the length field itself, so a 46-byte
    // descriptor stores 43.
    D.Len = sizeof(D) - 3;
    D.ResType = W.Type;
    D.SpecificFlag = W.Flags;
    D.AddrSpaceGranularity = W.Granularity;
    D.AddrRangeMin = W.Minimum;
    D.AddrRangeMax = W.Maximum;
    // Maximum is inclusive, hence the + 1: 0x1000 to 0x1FFF gives a length of 0x1000.
    D.AddrLen = W.Maximum - W.Minimum + 1;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(&D);
    Out.insert(Out.end(), Bytes, Bytes + sizeof(D));
  }
  // The end tag is two bytes, the tag and a checksum byte of 0. With no windows the list is just
  // these two, so it is not empty.
  Out.push_back(ACPI_END_TAG_DESCRIPTOR);
  Out.push_back(0);
  return Out;
}

} // namespace

std::unique_ptr<RootBridgeDouble> InstallRootBridgeDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                                                          uint32_t Segment,
                                                          PciConfigSnapshot Config,
                                                          const std::vector<PciWindow> &Windows) {
  auto D = std::make_unique<RootBridgeDouble>();
  D->Signature = kBridgeSignature;
  D->Config = std::move(Config);
  // Built here once, so later changes to the caller's Windows have no effect on the double.
  D->Resources = WindowDescriptors(Windows);
  D->Bridge = {
      .ParentHandle = nullptr,
      .PollMem = BridgePoll,
      .PollIo = BridgePoll,
      .Mem = {.Read = BridgeSpace, .Write = BridgeSpace},
      .Io = {.Read = BridgeSpace, .Write = BridgeSpace},
      .Pci = {.Read = BridgeConfigRead, .Write = BridgeConfigWrite},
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
  // InstallPciIoDoubles also reads this path as the prefix for its functions, so the bridge has to
  // be installed before them.
  D->DevicePath = DeviceDoublePath(Number);
  if (BS->InstallMultipleProtocolInterfaces(
          &D->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D->DevicePath.data(),
          &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &D->Bridge, nullptr) != EFI_SUCCESS) {
    return nullptr;
  }
  return D;
}

std::vector<std::unique_ptr<PciIoDouble>> InstallPciIoDoubles(EFI_BOOT_SERVICES *BS,
                                                              RootBridgeDouble &Bridge) {
  std::vector<std::unique_ptr<PciIoDouble>> Functions;
  // One double is made per snapshot entry, and the results keep the snapshot's order. An empty
  // snapshot gives an empty vector.
  for (const auto &Entry : Bridge.Config) {
    auto D = std::make_unique<PciIoDouble>();
    D->Signature = kFunctionSignature;
    D->Bridge = &Bridge;
    // Splits the key back into its parts: 0x021C is bus 2, device 3, function 4. IoConfig rebuilds
    // the key from these with PciFunctionKey, so the two layouts must agree for an access to find
    // its entry.
    D->Bus = Entry.first >> 8;
    D->Device = (Entry.first >> 3) & 0x1F;
    D->Function = Entry.first & 0x07;
    D->Io = {
        .PollMem = IoPoll,
        .PollIo = IoPoll,
        .Mem = {.Read = IoSpace, .Write = IoSpace},
        .Io = {.Read = IoSpace, .Write = IoSpace},
        .Pci = {.Read = IoConfigRead, .Write = IoConfigWrite},
        .CopyMem = IoCopy,
        .Map = IoMap,
        .Unmap = IoUnmap,
        .AllocateBuffer = IoAllocate,
        .FreeBuffer = IoFree,
        .Flush = IoFlush,
        .GetLocation = IoGetLocation,
        .Attributes = IoAttributes,
        .GetBarAttributes = IoGetBarAttributes,
        .SetBarAttributes = IoSetBarAttributes,
        .RomSize = 0,
        .RomImage = nullptr,
    };
    // The bridge's path without its end node, a PCI node, then the end node.
    D->DevicePath.assign(Bridge.DevicePath.begin(), Bridge.DevicePath.end() - 4);
    // The node is 6 bytes long, a 4-byte header and then the function ahead of the device. With
    // the bridge's 28-byte path this gives 24 + 6 + 4 = 34 bytes.
    const uint8_t Node[] = {HARDWARE_DEVICE_PATH, HW_PCI_DP,         6, 0,
                            uint8_t(D->Function), uint8_t(D->Device)};
    D->DevicePath.insert(D->DevicePath.end(), Node, Node + sizeof(Node));
    const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    D->DevicePath.insert(D->DevicePath.end(), End, End + sizeof(End));
    if (BS->InstallMultipleProtocolInterfaces(&D->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                              D->DevicePath.data(), &EFI_PCI_IO_PROTOCOL_GUID,
                                              &D->Io, nullptr) != EFI_SUCCESS) {
      return {};
    }
    // Moving the unique_ptr leaves the double where it is on the heap, so the published pointers
    // to Io and DevicePath stay valid.
    Functions.push_back(std::move(D));
  }
  return Functions;
}

} // namespace platform
