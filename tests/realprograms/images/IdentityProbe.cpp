// Test image: reports where it was loaded from, as a program that looks for its own volume sees
// it: "device: volume" when its loaded image's device handle carries a file system (else
// "device: none"), "path: " and the text of its file path node, and "options: " and its load
// options. When the options contain "shutdown" it then resets the machine with a shutdown, so
// that a boot manager that started it ends the run.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/realprograms/images/OptionWords.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gOut;

void Say(const CHAR16 *Label, const CHAR16 *Text, UINTN Count) {
  CHAR16 Line[256];
  UINTN N = 0;
  for (; Label[N] != 0; ++N) {
    Line[N] = Label[N];
  }
  for (UINTN I = 0; I < Count && Text[I] != 0 && N < 250; ++I) {
    Line[N++] = Text[I];
  }
  Line[N++] = u'\r';
  Line[N++] = u'\n';
  Line[N] = 0;
  gOut->OutputString(gOut, Line);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gOut = SystemTable->ConOut;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                   reinterpret_cast<VOID **>(&Image)))) {
    return EFI_LOAD_ERROR;
  }
  VOID *Fs = nullptr;
  bool OnVolume = Image->DeviceHandle != nullptr &&
                  !EFI_ERROR(Bs->HandleProtocol(Image->DeviceHandle,
                                                &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Fs));
  Say(OnVolume ? u"device: volume" : u"device: none", u"", 0);
  const auto *Node = reinterpret_cast<const UINT8 *>(Image->FilePath);
  if (Node != nullptr && Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
    UINTN Length = UINTN(Node[2]) | UINTN(Node[3]) << 8;
    Say(u"path: ", reinterpret_cast<const CHAR16 *>(Node + 4), (Length - 4) / 2);
  }
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Count = Image->LoadOptionsSize / 2;
  Say(u"options: ", Options != nullptr ? Options : u"", Options != nullptr ? Count : 0);
  if (LoadOptionsContain(*Image, u"shutdown")) {
    SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_SUCCESS;
}
