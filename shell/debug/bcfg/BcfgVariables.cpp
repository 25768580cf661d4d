// bcfg's variable names and its reads and writes of global variables.
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/print/Print.h"
#include "shell/debug/bcfg/BcfgInternal.h"

namespace {

constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Zero bytes behind a variable's data, so that a short variable never reads past its buffer.
constexpr UINTN kReadSlack = 8;

} // namespace

const CHAR16 *OptionPrefix(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? u"Driver" : u"Boot";
}

const CHAR16 *OrderVariableName(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? u"DriverOrder" : u"BootOrder";
}

VariableName OptionVariableName(BcfgTarget Target, UINT16 Number) {
  VariableName Name;
  FormatToBuffer(Name.Text, sizeof(Name.Text), u"%s%04x", OptionPrefix(Target), Number);
  return Name;
}

EFI_STATUS WriteGlobalVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  return ModuleRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, kOptionAttributes, Size,
                                            Data);
}

BOOLEAN GlobalVariableExists(const CHAR16 *Name) {
  UINTN Size = 0;
  return ModuleRuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) !=
         EFI_NOT_FOUND;
}

EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, PoolPointer<UINT8> &Data, UINTN *Size) {
  VOID *Value = nullptr;
  EFI_STATUS Status = ReadGlobalVariableIntoPool(Name, &Value, Size);
  if (EFI_ERROR(Status)) {
    Data.Reset();
    return Status;
  }
  // ResizePool keeps the old buffer when it fails.
  VOID *Padded = ResizePool(*Size, *Size + kReadSlack, Value);
  if (Padded == nullptr) {
    ReleasePool(Value);
    Data.Reset();
    return EFI_OUT_OF_RESOURCES;
  }
  Data.Reset(static_cast<UINT8 *>(Padded));
  return EFI_SUCCESS;
}
