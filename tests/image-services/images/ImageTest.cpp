// Test application for StartImage and Exit: does what its load options say (see
// TestProtocols.h) and reports through its status.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/image-services/images/TestProtocols.h"
#include "uefi/protocol/LoadedImage.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr CHAR16 kBye[] = u"bye";

// Exit data: the text, then binary bytes after its terminator.
EFI_STATUS ExitWithData(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BS) {
  UINTN Size = sizeof kBye + 4;
  VOID *Data = nullptr;
  if (EFI_ERROR(BS->AllocatePool(EfiBootServicesData, Size, &Data))) {
    return EFI_OUT_OF_RESOURCES;
  }
  BS->CopyMem(Data, kBye, sizeof kBye);
  UINT8 *Tail = static_cast<UINT8 *>(Data) + sizeof kBye;
  for (UINT8 I = 0; I < 4; ++I) {
    Tail[I] = UINT8(I + 1);
  }
  BS->Exit(ImageHandle, EFI_ABORTED, Size, static_cast<CHAR16 *>(Data));
  return EFI_DEVICE_ERROR; // Exit came back: wrong
}

EFI_STATUS StartChild(EFI_HANDLE Child, EFI_BOOT_SERVICES *BS) {
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EFI_STATUS Status = BS->StartImage(Child, &Size, &Data);
  if (Data == nullptr) {
    return Status;
  }
  if (Status != EFI_ABORTED || Size != sizeof kBye + 4) {
    return EFI_PROTOCOL_ERROR;
  }
  bool Same = true;
  for (UINTN I = 0; I < 4; ++I) {
    Same = Same && Data[I] == kBye[I];
  }
  Same = Same && reinterpret_cast<UINT8 *>(Data)[sizeof kBye + 3] == 4;
  BS->FreePool(Data);
  // The child ended: it cannot be started again.
  if (BS->StartImage(Child, nullptr, nullptr) != EFI_INVALID_PARAMETER) {
    return EFI_PROTOCOL_ERROR;
  }
  return Same ? EFI_SUCCESS : EFI_CRC_ERROR;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(BS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptionsSize != sizeof(IMAGE_TEST_OPTIONS)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Options = static_cast<const IMAGE_TEST_OPTIONS *>(Image->LoadOptions);
  switch (Options->Command) {
  case ImageTestExitWithData:
    return ExitWithData(ImageHandle, BS);
  case ImageTestStartChild:
    return StartChild(Options->Child, BS);
  case ImageTestExitParent:
    // Were it honoured, the parent's StartImage would end with EFI_NO_MAPPING.
    return BS->Exit(Image->ParentHandle, EFI_NO_MAPPING, 0, nullptr) == EFI_INVALID_PARAMETER
               ? EFI_SUCCESS
               : EFI_PROTOCOL_ERROR;
  case ImageTestReturnWarning:
    return EFI_WARN_STALE_DATA;
  case ImageTestExitRaised:
    BS->RaiseTPL(TPL_NOTIFY);
    BS->Exit(ImageHandle, EFI_ABORTED, 0, nullptr);
    return EFI_DEVICE_ERROR;
  default:
    return EFI_UNSUPPORTED;
  }
}
