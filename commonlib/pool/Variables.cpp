// Variables read into pool memory: a size probe, a buffer of that size, a second read.
#include "commonlib/pool/Variables.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"

// Reads a variable whole by asking for its size with no buffer, allocating that many bytes and
// reading again; the global form only supplies the GUID. ModuleRuntimeServices must have been
// captured first.
EFI_STATUS ReadVariableIntoPool(const CHAR16 *Name16, const EFI_GUID *VendorGuid, VOID **Value,
                                UINTN *Size) {
  *Value = nullptr;
  if (Size != nullptr) {
    *Size = 0;
  }
  UINTN DataSize = 0;
  EFI_STATUS Status =
      ModuleRuntimeServices->GetVariable(Name16, VendorGuid, nullptr, &DataSize, nullptr);
  // Only EFI_BUFFER_TOO_SMALL leads to an allocation; EFI_NOT_FOUND, for one, goes straight back
  // with *Value NULL.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Buffer = ObtainPool(DataSize);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // DataSize goes in as the buffer's capacity and comes back as the bytes read.
  Status = ModuleRuntimeServices->GetVariable(Name16, VendorGuid, nullptr, &DataSize, Buffer);
  if (EFI_ERROR(Status)) {
    ReleasePool(Buffer);
    Buffer = nullptr;
  }
  *Value = Buffer;
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return Status;
}

EFI_STATUS ReadGlobalVariableIntoPool(const CHAR16 *Name16, VOID **Value, UINTN *Size) {
  return ReadVariableIntoPool(Name16, &EFI_GLOBAL_VARIABLE, Value, Size);
}
