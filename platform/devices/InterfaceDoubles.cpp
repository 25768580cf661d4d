// The USB interface, adapter information and firmware management doubles.
#include "platform/devices/InterfaceDoubles.h"

#include "platform/devices/DeviceDoubles.h"

#include <cstring>

namespace platform {
namespace {

// Publishes three kinds of protocol, each backed by a heap record that holds the protocol
// structure next to the data it reports. An install function fills the record and calls Install,
// which adds a device path and puts both on one handle. A later call enters with the address of
// the embedded protocol, and a From function leads back to the record, with null treated as a bad
// argument. Variable-size answers go out as pool copies or into the caller's buffer. Operations
// with no data behind them return a fixed status.
constexpr uint32_t kUsbSignature = SIGNATURE_32('U', 'S', 'B', 'D');
constexpr uint32_t kAipSignature = SIGNATURE_32('A', 'I', 'P', 'D');
constexpr uint32_t kFmpSignature = SIGNATURE_32('F', 'M', 'P', 'D');

// Works back from the address of the Usb member to the double around it, so it fits only a
// protocol structure embedded in a double. Callers must test the result for null before using it.
UsbInterfaceDouble *FromUsb(EFI_USB_IO_PROTOCOL *This) {
  return RecordFromInterface<UsbInterfaceDouble, &UsbInterfaceDouble::Usb, kUsbSignature>(This);
}
AdapterInfoDouble *FromAip(EFI_ADAPTER_INFORMATION_PROTOCOL *This) {
  return RecordFromInterface<AdapterInfoDouble, &AdapterInfoDouble::Aip, kAipSignature>(This);
}
FirmwareImageDouble *FromFmp(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This) {
  return RecordFromInterface<FirmwareImageDouble, &FirmwareImageDouble::Fmp, kFmpSignature>(This);
}

// Installs Interface under Guid with the double's device path on a new handle.
bool Install(EFI_BOOT_SERVICES *BS, EFI_HANDLE *Handle, std::vector<uint8_t> &Path, uint32_t Number,
             const EFI_GUID *Guid, void *Interface) {
  // Path refers to the double's own vector, so the bytes stay in place after this function
  // returns. It has to be filled before its data pointer is taken below.
  Path = DeviceDoublePath(Number);
  // The doubles start with a null Handle, which asks the boot services for a new one and stores it
  // there. The trailing nullptr ends the list of GUID and interface pairs.
  return BS->InstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data(),
                                               Guid, Interface, nullptr) == EFI_SUCCESS;
}

// USB ---------------------------------------------------------------------------------------

EFI_STATUS EFIAPI UsbControl(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *,
                             EFI_USB_DATA_DIRECTION, UINT32, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbBulk(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                    EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN,
                                      EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                      EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  UsbInterfaceDouble *D = FromUsb(This);
  // The null test on D guards the copy below, which reads the descriptor out of the double. The
  // caller owns the destination, so no pool memory is involved.
  if (D == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = D->Device;
  return EFI_SUCCESS;
}
// The double holds a device and an interface descriptor but no configuration descriptor, hence not
// found rather than unsupported.
EFI_STATUS EFIAPI UsbConfigDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_CONFIG_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI UsbInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                         EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  UsbInterfaceDouble *D = FromUsb(This);
  if (D == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = D->Interface;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbEndpointDescriptor(EFI_USB_IO_PROTOCOL *, UINT8,
                                        EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}
// No strings are stored, so string indexes in the device or interface descriptor cannot be
// resolved through this protocol.
EFI_STATUS EFIAPI UsbStringDescriptor(EFI_USB_IO_PROTOCOL *, UINT16, UINT8, CHAR16 **) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL *, UINT16 **, UINT16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbReset(EFI_USB_IO_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

// Adapter information -----------------------------------------------------------------------

const AdapterInfoDouble::Block *FindBlock(const AdapterInfoDouble &D, const EFI_GUID *Type) {
  // Scans in list order, so the first of two blocks with the same type is the one reported. The
  // result points into D.Blocks and is valid until that vector changes.
  for (const auto &B : D.Blocks) {
    if (Type != nullptr && std::memcmp(&B.Type, Type, sizeof(EFI_GUID)) == 0) {
      return &B;
    }
  }
  return nullptr;
}

// Answers in three stages: bad arguments, then a type that is not listed, then the status set for
// the block. *Block and *Size are left untouched in those cases. On success the caller gets its
// own pool copy of the data.
EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type,
                                 VOID **Block, UINTN *Size) {
  AdapterInfoDouble *D = FromAip(This);
  if (D == nullptr || Type == nullptr || Block == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const AdapterInfoDouble::Block *B = FindBlock(*D, Type);
  if (B == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A configured failure takes precedence over the data, so a block may carry bytes and still
  // report an error.
  if (B->Failure != EFI_SUCCESS) {
    return B->Failure;
  }
  *Block = CopyIntoPlatformPool(B->Data.data(), B->Data.size());
  // Null here means the pool is out, not that the block is empty: a block without data gives a
  // non-null buffer and a *Size of 0.
  if (*Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = B->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, const EFI_GUID *, VOID *,
                                 UINTN) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types,
                                    UINTN *Count) {
  AdapterInfoDouble *D = FromAip(This);
  if (D == nullptr || Types == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Independent of the blocks' own Failure values: this status stops the listing, while those
  // affect GetInformation alone.
  if (D->TypesFailure != EFI_SUCCESS) {
    return D->TypesFailure;
  }
  // Blocks whose Failure is set are listed too, so a caller can find a type here and then see
  // GetInformation fail for it. A type that occurs twice in Blocks is listed twice.
  std::vector<EFI_GUID> List;
  for (const auto &B : D->Blocks) {
    List.push_back(B.Type);
  }
  *Types =
      static_cast<EFI_GUID *>(CopyIntoPlatformPool(List.data(), List.size() * sizeof(EFI_GUID)));
  // With no blocks the copy is still non-null, so an empty list succeeds with a *Count of 0.
  if (*Types == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Count = List.size();
  return EFI_SUCCESS;
}

// Firmware management -----------------------------------------------------------------------

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *InfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info, UINT32 *DescriptorVersion,
                               UINT8 *DescriptorCount, UINTN *DescriptorSize,
                               UINT32 *PackageVersion, CHAR16 **PackageVersionName) {
  FirmwareImageDouble *D = FromFmp(This);
  // InfoSize is checked apart from the other pointers because a size query may pass null for the
  // rest.
  if (D == nullptr || InfoSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is laid out by the double's DescriptorSize, not by the size of the structure. Two
  // images at 100 bytes each need 200.
  size_t Needed = D->Images.size() * D->DescriptorSize;
  // This is the size query: a caller starting with *InfoSize at 0 gets the needed size and calls
  // again with a buffer. With no images Needed is 0, so the call goes straight on to the pointer
  // checks.
  if (*InfoSize < Needed) {
    *InfoSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Info == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr || PackageVersionName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Byte arithmetic is needed because the distance between entries is DescriptorSize; indexing
  // Info directly would step by the structure's own size.
  auto *Out = reinterpret_cast<uint8_t *>(Info);
  // Limits the copy to the smaller of the slot and the structure. A shorter slot loses the last
  // fields, and a longer one does not make the copy read past the source descriptor.
  size_t Cut = std::min(D->DescriptorSize, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  for (size_t I = 0; I < D->Images.size(); ++I) {
    // Clears the whole slot first, so bytes beyond Cut read as zero. If DescriptorSize is 8 more
    // than the structure, the last 8 bytes of each entry are 0.
    std::memset(Out + I * D->DescriptorSize, 0, D->DescriptorSize);
    // Copies the descriptor's name pointers as they are, not the strings they point to.
    std::memcpy(Out + I * D->DescriptorSize, &D->Images[I], Cut);
  }
  *InfoSize = Needed;
  *DescriptorVersion = D->DescriptorVersion;
  *DescriptorCount = uint8_t(D->Images.size());
  *DescriptorSize = D->DescriptorSize;
  *PackageVersion = D->PackageVersion;
  *PackageVersionName = static_cast<CHAR16 *>(CopyIntoPlatformPool(
      D->PackageVersionName.c_str(), (D->PackageVersionName.size() + 1) * sizeof(CHAR16)));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8, VOID *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8, const VOID *, UINTN,
                           const VOID *, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS, CHAR16 **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT8, const VOID *, UINTN,
                             UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINT32 *, CHAR16 **, UINT32 *,
                                 UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, const VOID *, UINTN,
                                 const VOID *, UINT32, const CHAR16 *) {
  return EFI_UNSUPPORTED;
}

} // namespace

std::unique_ptr<UsbInterfaceDouble>
InstallUsbInterfaceDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                          const EFI_USB_DEVICE_DESCRIPTOR &Device,
                          const EFI_USB_INTERFACE_DESCRIPTOR &Interface) {
  auto D = std::make_unique<UsbInterfaceDouble>();
  // The signature must be in place before the protocol is published, since FromUsb looks for it.
  D->Signature = kUsbSignature;
  D->Usb = {
      .UsbControlTransfer = UsbControl,
      .UsbBulkTransfer = UsbBulk,
      .UsbAsyncInterruptTransfer = UsbAsyncInterrupt,
      .UsbSyncInterruptTransfer = UsbSyncInterrupt,
      .UsbIsochronousTransfer = UsbIsochronous,
      .UsbAsyncIsochronousTransfer = UsbAsyncIsochronous,
      .UsbGetDeviceDescriptor = UsbDeviceDescriptor,
      .UsbGetConfigDescriptor = UsbConfigDescriptor,
      .UsbGetInterfaceDescriptor = UsbInterfaceDescriptor,
      .UsbGetEndpointDescriptor = UsbEndpointDescriptor,
      .UsbGetStringDescriptor = UsbStringDescriptor,
      .UsbGetSupportedLanguages = UsbLanguages,
      .UsbPortReset = UsbReset,
  };
  // Both descriptors are copied, so the caller's arguments need not outlive this call.
  // UsbDeviceDescriptor and UsbInterfaceDescriptor read these copies.
  D->Device = Device;
  D->Interface = Interface;
  // On failure the unique_ptr frees the double on return, and the caller receives nothing to keep
  // alive.
  if (!Install(BS, &D->Handle, D->DevicePath, Number, &EFI_USB_IO_PROTOCOL_GUID, &D->Usb)) {
    return nullptr;
  }
  return D;
}

std::unique_ptr<AdapterInfoDouble>
InstallAdapterInfoDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                         std::vector<AdapterInfoDouble::Block> Blocks) {
  auto D = std::make_unique<AdapterInfoDouble>();
  D->Signature = kAipSignature;
  D->Aip = {
      .GetInformation = GetInformation,
      .SetInformation = SetInformation,
      .GetSupportedTypes = GetSupportedTypes,
  };
  // The block order is kept, and it becomes the order of GetSupportedTypes. TypesFailure stays at
  // EFI_SUCCESS until the holder of the double changes it.
  D->Blocks = std::move(Blocks);
  if (!Install(BS, &D->Handle, D->DevicePath, Number, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID,
               &D->Aip)) {
    return nullptr;
  }
  return D;
}

std::unique_ptr<FirmwareImageDouble>
InstallFirmwareImageDouble(EFI_BOOT_SERVICES *BS, uint32_t Number, uint32_t DescriptorVersion,
                           size_t DescriptorSize, std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images,
                           uint32_t PackageVersion, std::u16string PackageVersionName) {
  auto D = std::make_unique<FirmwareImageDouble>();
  D->Signature = kFmpSignature;
  D->Fmp = {
      .GetImageInfo = GetImageInfo,
      .GetImage = GetImage,
      .SetImage = SetImage,
      .CheckImage = CheckImage,
      .GetPackageInfo = GetPackageInfo,
      .SetPackageInfo = SetPackageInfo,
  };
  // These fields replace the structure's defaults and steer GetImageInfo, so they are set before
  // Install makes the protocol reachable. DescriptorSize is taken as given and may differ from the
  // size of the structure.
  D->DescriptorVersion = DescriptorVersion;
  D->DescriptorSize = DescriptorSize;
  D->Images = std::move(Images);
  D->PackageVersion = PackageVersion;
  D->PackageVersionName = std::move(PackageVersionName);
  if (!Install(BS, &D->Handle, D->DevicePath, Number, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID,
               &D->Fmp)) {
    return nullptr;
  }
  return D;
}

} // namespace platform
