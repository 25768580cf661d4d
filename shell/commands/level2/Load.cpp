// load: loads and starts UEFI driver images from files, then connects every controller unless
// told not to.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "uefi/protocol/LoadedImage.h"

// Turns file patterns into running drivers and then offers those drivers to the controllers in the
// system. LoadCommand opens each pattern and passes every match to LoadDriverImage, which loads,
// checks and starts the image and, if asked, connects everything before returning. Connecting
// therefore happens once per started driver, not once per command. A failure does not stop the
// remaining files; it is remembered and turned into the command's result at the end.
EFI_STATUS ConnectAllControllers() {
  UINTN Count = 0;
  EFI_HANDLE *Found = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller. It is a
  // snapshot, so handles created while connecting are not visited by this loop itself.
  PoolPointer<EFI_HANDLE> Handles(Found);
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Many handles are not controllers or have no matching driver, so an error here is ordinary;
    // TRUE extends the connection to child controllers.
    ModuleBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LoadDriverImage(const CHAR16 *FileName, BOOLEAN Connect) {
  BindUnicodeCollation();
  if (BoundShellProtocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> DevicePath(
      BoundShellProtocol->GetDevicePathFromFilePath(FileName));
  if (!DevicePath) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = nullptr;
  // No source buffer is passed, so the firmware reads the file through the device path; this image
  // becomes the parent of the new one.
  EFI_STATUS Status =
      ModuleBootServices->LoadImage(FALSE, ModuleImageHandle, DevicePath.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // A refused signature still leaves an image behind.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      ModuleBootServices->UnloadImage(Image);
    }
    PrintLevel2(STR_LOAD_NOT_IMAGE, FileName);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  // The code memory type tells drivers from applications, whose code is loaded as EfiLoaderCode.
  // The test has to come before StartImage, or an application would already have run.
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Loaded))) ||
      (Loaded->ImageCodeType != EfiBootServicesCode &&
       Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    PrintLevel2(STR_LOAD_NOT_DRIVER, FileName);
    // Ending an image that never started unloads it.
    ModuleBootServices->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  // Taken before the start, so the success message does not depend on Loaded once the driver's own
  // code has run.
  VOID *Base = Loaded->ImageBase;
  Status = ModuleBootServices->StartImage(Image, nullptr, nullptr);
  // No unload is needed for a driver whose entry point returns an error, since the firmware
  // unloads it itself.
  if (EFI_ERROR(Status)) {
    PrintLevel2(STR_LOAD_ERROR, FileName, Status);
    return Status;
  }
  PrintLevel2(STR_LOAD_LOADED, FileName, Base, Status);
  // With Connect the start status is replaced by that of listing the handles; failed connections
  // do not show in it.
  return Connect ? ConnectAllControllers() : Status;
}

SHELL_STATUS EFIAPI LoadCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{u"-nc", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"load", Table, FALSE, Arguments)) {
    // Only an unknown flag has its own status.
    return Arguments.Result != SHELL_SUCCESS ? Arguments.Result : SHELL_DEVICE_ERROR;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  // The command name is counted too, so at least one file needs a count of 2, and the loop below
  // starts at 1.
  UINTN Count = CountPositionalArguments(Arguments.List);
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"load");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Connect = !HasOption(Arguments.List, u"-nc");
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  for (UINTN Index = 1; Index < Count; ++Index) {
    const CHAR16 *Pattern = GetPositionalArgument(Arguments.List, Index);
    // Declared inside the loop so that each pattern gets its own list.
    FileListGuard List;
    if (EFI_ERROR(OpenFilesByPattern(Pattern, EFI_FILE_MODE_READ, List.Slot())) || !List) {
      // A failed open may still leave the matches it could not open listed.
      List.Close();
      PrintLevel2(STR_GEN_FILE_NF, u"load", Pattern);
      // Later patterns still run, but their success does not clear this result.
      Result = SHELL_NOT_FOUND;
      continue;
    }
    for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List.Get())) {
      if (CompareWide(Entry.FileName, u".") == 0 || CompareWide(Entry.FileName, u"..") == 0) {
        continue; // a subdirectory's own entries
      }
      EFI_STATUS Status = LoadDriverImage(Entry.FullName, Connect);
      FirstFailure = EFI_ERROR(FirstFailure) ? FirstFailure : Status;
    }
    // Closed explicitly because the closing status counts as a possible first failure.
    EFI_STATUS Status = List.Close();
    FirstFailure = EFI_ERROR(FirstFailure) ? FirstFailure : Status;
  }
  // A missing file outranks a failed load: one of each gives SHELL_NOT_FOUND, a failed load alone
  // SHELL_DEVICE_ERROR.
  if (EFI_ERROR(FirstFailure) && Result == SHELL_SUCCESS) {
    Result = SHELL_DEVICE_ERROR;
  }
  return Result;
}
