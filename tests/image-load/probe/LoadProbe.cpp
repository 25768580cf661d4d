// Test application for LoadImage as a boot manager uses it. Started with load options that begin
// with "child" it prints them and ends. Otherwise it loads a copy of itself from a buffer (with
// its own handle as parent and the boot policy), hands it load options and starts it; loads the
// image "\refused.efi" beside it, which the runner's security switch refuses, tries to start it
// and unloads it; and tries a parent that is no image.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace {

// Arrays of static storage and not const: LoadOptions is a plain VOID pointer, and the started
// copy reads the text through it. sizeof counts the terminator, which the child's %s relies on.
CHAR16 kChildOptions[] = u"child from a buffer";
CHAR16 kRefusedOptions[] = u"child refused";

// Gives the interface itself and not a copy, so the load options written through it are what the
// image finds when it starts. NULL when the handle does not carry the protocol.
EFI_LOADED_IMAGE_PROTOCOL *Loaded(EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// Compares the five characters without the terminator, so longer options such as "child refused"
// match too.
BOOLEAN StartsWithChild(const EFI_LOADED_IMAGE_PROTOCOL *Info) {
  const auto *Text = static_cast<const CHAR16 *>(Info->LoadOptions);
  const CHAR16 Word[] = u"child";
  // The size is checked before the text is read: sizeof Word is 12 bytes, so at least 10 are
  // needed.
  if (Text == nullptr || Info->LoadOptionsSize < sizeof Word - sizeof(CHAR16)) {
    return FALSE;
  }
  for (UINTN I = 0; I + 1 < sizeof Word / sizeof(CHAR16); ++I) {
    if (Text[I] != Word[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Reads the file at the volume's root into pool memory; NULL when it cannot.
VOID *ReadFile(EFI_HANDLE Volume, const CHAR16 *Name, UINTN &Size) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                   &Interface))) {
    return nullptr;
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return nullptr;
  }
  EFI_STATUS Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  // Closed before the status is looked at, so the root does not stay open when the file is
  // missing.
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  UINT64 End = 0;
  // A position of all ones means the end of the file, so GetPosition then yields the size. The
  // position has to go back to 0, or Read would start at the end.
  File->SetPosition(File, ~UINT64(0));
  File->GetPosition(File, &End);
  File->SetPosition(File, 0);
  Size = UINTN(End);
  VOID *Buffer = ObtainPool(Size);
  if (Buffer != nullptr && EFI_ERROR(File->Read(File, &Size, Buffer))) {
    ReleasePool(Buffer);
    Buffer = nullptr;
  }
  File->Close(File);
  return Buffer;
}

// The volume's path followed by one file path node naming Name.
EFI_DEVICE_PATH_PROTOCOL *PathOn(EFI_HANDLE Volume, const CHAR16 *Name) {
  VOID *VolumePath = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   &VolumePath))) {
    return nullptr;
  }
  UINT8 Node[4 + 64] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  UINTN Length = 4;
  // The bound keeps two bytes for the terminator: a character is stored while Length is at most
  // 64, which allows 31 characters and fills the 68 bytes exactly. A longer name is cut.
  for (UINTN I = 0; Name[I] != 0 && Length + 4 <= sizeof Node; ++I, Length += 2) {
    Node[Length] = UINT8(Name[I]);
    Node[Length + 1] = UINT8(Name[I] >> 8);
  }
  Node[Length] = 0;
  Node[Length + 1] = 0;
  Length += 2;
  // The low byte of the length is enough, since the node has at most 68 bytes. For
  // "\loadprobe.efi", 14 characters, it is 4 + 28 + 2 = 34.
  Node[2] = UINT8(Length);
  return AppendNodeToPath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumePath),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node));
}

// Byte for byte, once the sizes agree. A size of 0 from MeasureDevicePath counts as different, so
// two such paths are not reported as equal.
BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN Size = MeasureDevicePath(A);
  if (Size == 0 || Size != MeasureDevicePath(B)) {
    return FALSE;
  }
  const auto *X = reinterpret_cast<const UINT8 *>(A);
  const auto *Y = reinterpret_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Size; ++I) {
    if (X[I] != Y[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Prints one line for each step, which the test compares as text. The path is passed along with
// the bytes so that the new image gets a device and a file path although it comes from memory.
VOID FromBuffer(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL *Self) {
  UINTN Size = 0;
  VOID *Bytes = ReadFile(Self->DeviceHandle, u"\\loadprobe.efi", Size);
  EFI_DEVICE_PATH_PROTOCOL *Path = PathOn(Self->DeviceHandle, u"\\loadprobe.efi");
  if (Bytes == nullptr || Path == nullptr) {
    PrintToConsole(u"buffer: cannot read the file\r\n");
    return;
  }
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = ModuleBootServices->LoadImage(TRUE, ImageHandle, Path, Bytes, Size, &Child);
  PrintToConsole(u"buffer load %r\r\n", Status);
  if (!EFI_ERROR(Status)) {
    EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Child);
    PrintToConsole(u"parent %d device %d path %d\r\n", Info->ParentHandle == ImageHandle,
                   Info->DeviceHandle == Self->DeviceHandle,
                   SamePath(Info->FilePath, Self->FilePath));
    // Has to happen between loading and starting, because the child looks at its options first and
    // would otherwise act as a parent itself.
    Info->LoadOptions = kChildOptions;
    Info->LoadOptionsSize = sizeof kChildOptions;
    // StartImage runs while the arguments are worked out, so the child's own line appears before
    // this one.
    PrintToConsole(u"buffer start %r\r\n", ModuleBootServices->StartImage(Child, nullptr, nullptr));
  }
  // A parent that is no image: the volume's handle.
  Child = nullptr;
  Status = ModuleBootServices->LoadImage(FALSE, Self->DeviceHandle, Path, Bytes, Size, &Child);
  PrintToConsole(u"foreign parent %r %d\r\n", Status, Child == nullptr);
  ReleasePool(Path);
  ReleasePool(Bytes);
}

VOID Refused(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL *Self) {
  EFI_DEVICE_PATH_PROTOCOL *Path = PathOn(Self->DeviceHandle, u"\\refused.efi");
  EFI_HANDLE Image = nullptr;
  // Without a source buffer LoadImage has to find the file through Path.
  EFI_STATUS Status = ModuleBootServices->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, &Image);
  PrintToConsole(u"refused load %r %d\r\n", Status, Image != nullptr);
  // Tests the handle and not the status: an image refused for security still comes with a handle,
  // which has to be unloaded.
  if (Image != nullptr) {
    EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Image);
    Info->LoadOptions = kRefusedOptions;
    Info->LoadOptionsSize = sizeof kRefusedOptions;
    PrintToConsole(u"refused start %r\r\n",
                   ModuleBootServices->StartImage(Image, nullptr, nullptr));
    EFI_STATUS Unloaded = ModuleBootServices->UnloadImage(Image);
    // Asking the old handle for its protocol shows whether it is gone: after a refused image is
    // unloaded, the test wants Invalid Parameter here.
    VOID *Gone = nullptr;
    PrintToConsole(
        u"refused unload %r %r\r\n", Unloaded,
        ModuleBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Gone));
  }
  ReleasePool(Path);
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {FindDevicePathUtilities, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// The same program is parent and child, and the load options decide which. The check has to come
// first, or each copy would load and start another one.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = Loaded(ImageHandle);
  if (StartsWithChild(Self)) {
    PrintToConsole(u"child ran: %s\r\n", static_cast<CHAR16 *>(Self->LoadOptions));
    return EFI_SUCCESS;
  }
  FromBuffer(ImageHandle, Self);
  Refused(ImageHandle, Self);
  return EFI_SUCCESS;
}
