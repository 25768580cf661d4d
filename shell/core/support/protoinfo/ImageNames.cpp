// Image names from firmware-file user-interface sections.
#include "shell/core/support/protoinfo/ImageNames.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "pi/FirmwareVolume2.h"

// Follows an image's file path to its firmware file, then asks the firmware volume on the same
// device for that file's user-interface section. Any failed lookup ends in NULL before a buffer is
// held. ReadSection is handed a null buffer pointer, which by the UEFI contract makes the firmware
// allocate the buffer from pool, so ownership passes on to the caller.
CHAR16 *ImageNameFromFirmwareFile(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  if (Image == nullptr || Image->FilePath == nullptr || Image->DeviceHandle == nullptr) {
    return nullptr;
  }
  const EFI_GUID *File = GetFirmwareFileNameOfNode(Image->FilePath);
  if (File == nullptr) {
    return nullptr;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (ModuleBootServices->HandleProtocol(Image->DeviceHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                         reinterpret_cast<VOID **>(&Volume)) != EFI_SUCCESS) {
    return nullptr;
  }
  VOID *Name = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Name, &Size,
                          &Authentication) != EFI_SUCCESS) {
    return nullptr;
  }
  // A section without its terminating NUL still gives a terminated string.
  UINTN Chars = Size / sizeof(CHAR16);
  if (Chars == 0 || static_cast<CHAR16 *>(Name)[Chars - 1] != 0) {
    CHAR16 *Terminated =
        static_cast<CHAR16 *>(ResizePool(Size, (Chars + 1) * sizeof(CHAR16), Name));
    // A failed resize leaves the old buffer with this function, so it is released here before NULL
    // goes back.
    if (Terminated == nullptr) {
      ReleasePool(Name);
    }
    return Terminated;
  }
  return static_cast<CHAR16 *>(Name);
}
