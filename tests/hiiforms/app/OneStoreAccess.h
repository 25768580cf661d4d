// Configuration access over one buffer varstore held in memory, shared by the test images whose
// formsets keep their data that way.
#pragma once

#include "commonlib/hii/HiiProtocols.h"
#include "setup/hiiforms/HiiForms.h"

// ExtractConfig of the varstore Guid/Name over Bytes.
inline EFI_STATUS ExtractOneStore(const EFI_STRING Request, EFI_STRING *Progress,
                                  EFI_STRING *Results, const EFI_GUID *Guid, const CHAR16 *Name,
                                  const UINT8 *Bytes, UINTN Size) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (!TestConfigHeaderMatch(Request, Guid, Name)) {
    return EFI_NOT_FOUND;
  }
  *Results = BlockToConfigString(Request, Bytes, Size);
  return *Results != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// RouteConfig of the varstore Guid/Name into Bytes.
inline EFI_STATUS RouteOneStore(const EFI_STRING Configuration, EFI_STRING *Progress,
                                const EFI_GUID *Guid, const CHAR16 *Name, UINT8 *Bytes,
                                UINTN Size) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!TestConfigHeaderMatch(Configuration, Guid, Name)) {
    return EFI_NOT_FOUND;
  }
  return ModuleHiiConfigRouting->ConfigToBlock(ModuleHiiConfigRouting, Configuration, Bytes, &Size,
                                               Progress);
}
