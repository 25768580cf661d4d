// Test application for the file explorer. Its load options pick the case:
//   join DIRECTORY NAME       JoinExplorerPath, printed as "join: PATH"
//   filter FILTER NAME...     MatchesFileFilter of each name under the lowered filter
//   invalid                   RunFileChooser (NULL, NULL, NULL, NULL)
//   choose [FILTER]           the explorer over the volumes; the path it hands back
//   dir PATH [FILTER]         the explorer in the directory PATH of the first volume
//   handler [FILTER]          the volumes with a handler that declines the first file it is
//                             given and takes the second
// The explorer's form is shown by whichever renderer the platform has.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "setup/fileexplorer/FileExplorerInternal.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/LoadedImage.h"

SETUP_HELPER_SETTINGS(
    0, 0x07, 0, {0x71c3a9e4, 0x52b8, 0x4d06, {0x9f, 0x2e, 0x84, 0x1b, 0x6c, 0x3d, 0xa5, 0x90}});

namespace {

constexpr UINTN kMaxWords = 12;

struct Words {
  CHAR16 Text[512];
  CHAR16 *Word[kMaxWords];
  UINTN Count;
};

// The load options after the image's own name, split at blanks.
VOID SplitOptions(EFI_HANDLE ImageHandle, Words &W) {
  W.Count = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return;
  }
  UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  Units = Units < 511 ? Units : 511;
  MoveBytes(W.Text, Image->LoadOptions, Units * sizeof(CHAR16));
  W.Text[Units] = 0;
  for (CHAR16 *C = W.Text; *C != 0;) {
    if (*C == u' ') {
      *C++ = 0;
      continue;
    }
    if (W.Count < kMaxWords) {
      W.Word[W.Count++] = C;
    }
    while (*C != 0 && *C != u' ') {
      ++C;
    }
  }
  if (W.Count > 0) {
    --W.Count; // the image's name
    MoveBytes(W.Word, W.Word + 1, W.Count * sizeof(CHAR16 *));
  }
}

BOOLEAN Is(const CHAR16 *A, const CHAR16 *B) {
  return CompareWide(A, B) == 0;
}

UINTN gHandlerCalls = 0;

BOOLEAN TakeSecondFile(EFI_DEVICE_PATH_PROTOCOL *Path) {
  PoolPointer<CHAR16> Text(DevicePathToText(Path));
  PrintToConsole(u"handler: %s\r\n", Text ? Text.Get() : u"(none)");
  return ++gHandlerCalls >= 2;
}

// The first volume's device path with a file node for Path.
EFI_DEVICE_PATH_PROTOCOL *PathOnFirstVolume(const CHAR16 *Path) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  PoolPointer<EFI_HANDLE> Volumes(Handles);
  return Count > 0 ? BuildFilePathForHandle(Handles[0], Path) : nullptr;
}

VOID Choose(EFI_DEVICE_PATH_PROTOCOL *Root, const CHAR16 *Filter, BOOLEAN WithHandler) {
  EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
  EFI_STATUS Status = RunFileChooser(Root, Filter, WithHandler ? TakeSecondFile : nullptr, &File);
  PoolPointer<CHAR16> Text(DevicePathToText(File));
  PrintToConsole(u"status %r, chosen: %s\r\n", Status, Text ? Text.Get() : u"none");
  if (File != nullptr) {
    ReleasePool(File);
  }
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {FindHiiProtocols, nullptr},
    {FileExplorerConstructor, FileExplorerDestructor},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  static Words W;
  SplitOptions(ImageHandle, W);
  if (W.Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Mode = W.Word[0];
  const CHAR16 *Second = W.Count > 1 ? W.Word[1] : nullptr;
  if (Is(Mode, u"join") && W.Count == 3) {
    PoolPointer<CHAR16> Joined(JoinExplorerPath(W.Word[1], W.Word[2]));
    PrintToConsole(u"join: %s\r\n", Joined ? Joined.Get() : u"(none)");
  } else if (Is(Mode, u"filter") && W.Count >= 2) {
    for (UINTN I = 2; I < W.Count; ++I) {
      PrintToConsole(u"%s: %d\r\n", W.Word[I], UINT32(MatchesFileFilter(W.Word[I], W.Word[1])));
    }
  } else if (Is(Mode, u"invalid")) {
    PrintToConsole(u"status %r\r\n", RunFileChooser(nullptr, nullptr, nullptr, nullptr));
  } else if (Is(Mode, u"choose")) {
    Choose(nullptr, Second, FALSE);
  } else if (Is(Mode, u"handler")) {
    Choose(nullptr, Second, TRUE);
  } else if (Is(Mode, u"dir") && Second != nullptr) {
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Root(PathOnFirstVolume(Second));
    Choose(Root.Get(), W.Count > 2 ? W.Word[2] : nullptr, FALSE);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
