// bcfg mod, modf, modp and modh: an option of the order read through the load option library,
// its description or device path replaced, and written back; everything else it holds (its
// attributes, optional data, further paths) stays as it was.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/debug/bcfg/BcfgInternal.h"

namespace {

// The new path of modh: a driver image's path for a driver option, a copy of a controller's own
// path for a boot option. SHELL_NOT_FOUND (its message printed) for the wrong kind of handle.
SHELL_STATUS ResolveOptionHandlePath(EFI_HANDLE Handle, BcfgTarget Target,
                                     PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Own = GetHandleDevicePath(Handle);
  BOOLEAN DriverImage = !HasHandleRelations(Handle) && Own == nullptr;
  if (DriverImage != (Target == BcfgTarget::Driver)) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg",
              DriverImage ? u"Handle should point to controller."
                          : u"Handle should point to driver image.");
    return SHELL_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *NewPath = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (DriverImage) {
    Status = GetDriverImagePath(Handle, &NewPath);
  } else {
    NewPath = CloneDevicePath(Own);
    Status = NewPath == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Handle Number");
    return SHELL_NOT_FOUND;
  }
  Path.Reset(NewPath);
  return SHELL_SUCCESS;
}

// The new device path the request names, into Path.
SHELL_STATUS ResolveNewPath(const BcfgRequest &Request,
                            PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Path) {
  if (Request.Action != BcfgAction::ModifyHandle) {
    return ResolveFilePath(Request.File, Request.Action == BcfgAction::ModifyPartial, Path);
  }
  EFI_HANDLE Handle = GetHandleByIndex(Request.HandleNumber);
  if (Handle == nullptr) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  return ResolveOptionHandlePath(Handle, Request.Target, Path);
}

// Replaces the description or path of Option with a pool copy of Description or Path.
EFI_STATUS ReplaceInOption(LoadOptionRecord &Option, const CHAR16 *Description,
                           PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Path) {
  if (Description != nullptr) {
    auto *Copy =
        static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Description), Description));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    ReleasePool(Option.Description);
    Option.Description = Copy;
    return EFI_SUCCESS;
  }
  ReleasePool(Option.FilePath);
  Option.FilePath = Path.Release();
  return EFI_SUCCESS;
}

} // namespace

SHELL_STATUS ModifyLoadOption(const BcfgRequest &Request) {
  BOOLEAN Describe = Request.Action == BcfgAction::Modify;
  BOOLEAN ByHandle = Request.Action == BcfgAction::ModifyHandle;
  if (Describe ? Request.Description == nullptr
               : (ByHandle ? Request.HandleNumber == 0 : Request.File == nullptr)) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> NewPath;
  if (!Describe) {
    SHELL_STATUS Result = ResolveNewPath(Request, NewPath);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }

  VariableName Name = OptionVariableName(Request.Target, Request.Order[Request.Number1]);
  LoadOptionRecord Option;
  EFI_STATUS Status = ReadGlobalLoadOption(Name.Text, &Option);
  if (Status == EFI_INVALID_PARAMETER) {
    // The variable is there but is no well-formed load option: it is left alone.
    PrintBcfg(STR_BCFG_VAR_CORRUPT, u"bcfg", Name.Text);
    return SHELL_INVALID_PARAMETER;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_NO_OPTIONS);
    return SHELL_NOT_FOUND;
  }
  Status = ReplaceInOption(Option, Describe ? Request.Description : nullptr, NewPath);
  if (!EFI_ERROR(Status)) {
    Status = WriteLoadOption(&Option);
  }
  ReleaseLoadOption(&Option);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text, Status);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
