// Status code reporting through the runtime protocol, gated by the deliverable's property mask,
// with the extended data record built on the stack or, when large, in pool.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/helpers/SetupHelpers.h"

namespace {

// Exactly 512 data bytes still use the stack; 513 go to pool. The limit counts data only, since
// the header's size is added wherever a record is sized.
constexpr UINTN kStackDataLimit = 512;

// Filled by the first successful lookup and reused by later reports.
EFI_STATUS_CODE_PROTOCOL *gStatusCode = nullptr;

} // namespace

// Returns nothing, so callers test gStatusCode afterwards. A failed lookup leaves it null, and the
// next report tries again.
VOID FindStatusCodeProtocol() {
  if (gStatusCode != nullptr || ModuleBootServices == nullptr ||
      ModuleBootServices->LocateProtocol == nullptr) {
    return;
  }
  VOID *Interface = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                                    &Interface))) {
    gStatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL *>(Interface);
  }
}

EFI_STATUS ReportStatusCodeIfEnabled(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data) {
  BOOLEAN On = FALSE;
  // Only the type bits choose the gate; severity bits are ignored here but still reach the
  // protocol. EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x80000002, masks to 2 and takes the error case.
  // An unknown type leaves On FALSE and is refused.
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
  case EFI_PROGRESS_CODE:
    On = CheckProgressCodeReportingOn();
    break;
  case EFI_ERROR_CODE:
    On = CheckErrorCodeReportingOn();
    break;
  case EFI_DEBUG_CODE:
    On = CheckDebugCodeReportingOn();
    break;
  default:
    break;
  }
  if (!On) {
    return EFI_UNSUPPORTED;
  }
  // Comes after the gate, so a switched-off type costs no protocol lookup.
  FindStatusCodeProtocol();
  if (gStatusCode == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return gStatusCode->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return ReportStatusCodeIfEnabled(Type, Value, 0, &gModuleFileGuid, nullptr);
}

EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    UINT32 Instance, const EFI_GUID *CallerId,
                                    const EFI_GUID *DataType, const VOID *Data, UINTN DataSize) {
  // The header's Size is 16 bits; the pool path could hold more, the record could not say so.
  if (DataSize > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // Aligned because the raw bytes are accessed as an EFI_STATUS_CODE_DATA below.
  alignas(8) UINT8 Stack[sizeof(EFI_STATUS_CODE_DATA) + kStackDataLimit];
  UINT8 *Record = Stack;
  if (DataSize > kStackDataLimit) {
    // FreePool is checked before allocating, so a record that was obtained can also be given back.
    if (ModuleBootServices == nullptr || ModuleBootServices->AllocatePool == nullptr ||
        ModuleBootServices->FreePool == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // UEFI allows pool services only up to TPL_NOTIFY.
    if (QueryCurrentTpl() > TPL_NOTIFY) {
      return EFI_OUT_OF_RESOURCES;
    }
    VOID *Pool = nullptr;
    if (EFI_ERROR(ModuleBootServices->AllocatePool(
            EfiBootServicesData, DataSize + sizeof(EFI_STATUS_CODE_DATA), &Pool))) {
      return EFI_OUT_OF_RESOURCES;
    }
    Record = static_cast<UINT8 *>(Pool);
  }
  auto *Header = reinterpret_cast<EFI_STATUS_CODE_DATA *>(Record);
  Header->HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Header->Size = static_cast<UINT16>(DataSize);
  AssignGuid(&Header->Type, DataType != nullptr ? DataType : &EFI_STATUS_CODE_SPECIFIC_DATA_GUID);
  if (Data != nullptr) {
    MoveBytes(Record + sizeof(EFI_STATUS_CODE_DATA), Data, DataSize);
  }
  // The status is kept rather than returned at once, because a pool record must be freed first.
  EFI_STATUS Status = ReportStatusCodeIfEnabled(
      Type, Value, Instance, CallerId != nullptr ? CallerId : &gModuleFileGuid, Header);
  // Record differs from Stack only when the pool branch replaced it.
  if (Record != Stack) {
    ModuleBootServices->FreePool(Record);
  }
  return Status;
}
