// Load option records: filling, reading from and writing to variables, and release.
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/loadoption/LoadOptionInternal.h"
#include "commonlib/loadoption/VariableRule.h"

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/format/Format.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"

namespace {

// Converts load options between a record in memory and the packed bytes of a firmware variable.
// Reading parses the variable name, measures the packed data and hands its parts to
// FillLoadOption, which makes pool copies that the record then owns. Writing checks the record,
// packs it into one buffer and stores it under a name built from kind and number.
// ReleaseLoadOption frees the copies, and the fill and read paths also use it to undo a partly
// built record.
constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Recovery options are rebuilt by the platform at every boot.
constexpr UINT32 kRecoveryAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Takes the pointer by reference so that the record's own field becomes null, which makes a second
// release harmless.
template <typename T> void ReleaseAndClear(T *&Pointer) {
  if (Pointer != nullptr) {
    ReleasePool(Pointer);
    Pointer = nullptr;
  }
}

// Locks a recovery option's variable once written; a refusal does not stop the write.
void SubmitRecoveryRule(const CHAR16 *Name) {
  VOID *Rules = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->LocateProtocol(&VARIABLE_RULES_PROTOCOL_GUID, nullptr, &Rules))) {
    // Without the rules protocol the option is still written, just without a rule.
    return;
  }
  SubmitVariableRule(static_cast<VARIABLE_RULES_PROTOCOL *>(Rules), &EFI_GLOBAL_VARIABLE, Name, 0,
                     VARIABLE_RULE_NO_MAXIMUM_SIZE, 0, 0, VARIABLE_RULE_LOCK_NOW);
}

} // namespace

EFI_STATUS FillLoadOption(LoadOptionRecord *Record, UINT64 Number, UINT32 Kind, UINT32 Attributes,
                          const CHAR16 *Description16, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize) {
  // Optional data and its size must be given together or not at all: a pointer with size 0 is
  // refused, and so is a size without a pointer.
  if (Record == nullptr || Description16 == nullptr || FilePath == nullptr ||
      Kind >= kLoadOptionKindCount || (OptionalData == nullptr) != (OptionalDataSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Whatever the record held is overwritten, not freed, so a record in use must be released before
  // it is filled again.
  ZeroBytes(Record, sizeof(*Record));
  Record->Number = Number;
  Record->Kind = Kind;
  Record->Attributes = Attributes;
  Record->Description =
      static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Description16), Description16));
  Record->FilePath = CloneDevicePath(FilePath);
  if (OptionalData != nullptr) {
    Record->OptionalData = static_cast<UINT8 *>(DuplicateIntoPool(OptionalDataSize, OptionalData));
    Record->OptionalDataSize = OptionalDataSize;
  }
  // The copies are checked together at the end. Zeroing the record first means that a copy that
  // failed or was not made is null, which the release skips.
  if (Record->Description == nullptr || Record->FilePath == nullptr ||
      (OptionalData != nullptr && Record->OptionalData == nullptr)) {
    ReleaseLoadOption(Record);
    // The release leaves sizes alone, so this one is reset to match the pointer that is now null.
    Record->OptionalDataSize = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadLoadOption(const CHAR16 *Name16, const EFI_GUID *VendorGuid,
                          LoadOptionRecord *Record) {
  UINT32 Kind = 0;
  UINT16 Number = 0;
  if (Name16 == nullptr || VendorGuid == nullptr || Record == nullptr ||
      !ParseLoadOptionName(Name16, &Kind, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Value = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableIntoPool(Name16, VendorGuid, &Value, &Size);
  // The buffer gets its owner before the status is examined, so the early returns below need no
  // release of their own.
  PoolPointer<UINT8> Data(Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Data) {
    return EFI_NOT_FOUND;
  }
  LoadOptionLayout Layout;
  // The pointer arithmetic and subtractions below rely on this check having kept the measured
  // parts within Size.
  if (!MeasureLoadOption(Data.Get(), Size, &Layout)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = Data.Get();
  const UINT8 *Description = Bytes + kLoadOptionDescriptionOffset;
  const UINT8 *List = Description + Layout.DescriptionSize;
  const UINT8 *Optional = List + Layout.FilePathListLength;
  // What follows the path list is optional data. With a description of 12 bytes and a list of 40
  // in a value of 100, it starts at 6 + 12 + 40 = 58 and is 42 bytes long.
  UINTN OptionalSize = Size - UINTN(Optional - Bytes);
  // Pool data is aligned, and the description starts at an even offset.
  Status = FillLoadOption(Record, Number, Kind, LoadUnaligned32(Bytes),
                          reinterpret_cast<const CHAR16 *>(Description),
                          reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(List),
                          OptionalSize != 0 ? Optional : nullptr, UINT32(OptionalSize));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The list may hold more than one path. FillLoadOption clones the first; the rest is kept as raw
  // bytes, for example 16 when a list of 40 begins with a path of 24.
  UINTN ExtraSize = Layout.FilePathListLength - Layout.FirstPathSize;
  if (ExtraSize != 0) {
    Record->ExtraFilePaths =
        static_cast<UINT8 *>(DuplicateIntoPool(ExtraSize, List + Layout.FirstPathSize));
    if (Record->ExtraFilePaths == nullptr) {
      ReleaseLoadOption(Record);
      return EFI_OUT_OF_RESOURCES;
    }
    Record->ExtraFilePathsSize = UINT32(ExtraSize);
  }
  // Set after the fill, which zeroes the whole record and would wipe an earlier assignment.
  AssignGuid(&Record->VendorGuid, VendorGuid);
  return EFI_SUCCESS;
}

EFI_STATUS ReadGlobalLoadOption(const CHAR16 *Name16, LoadOptionRecord *Record) {
  return ReadLoadOption(Name16, &EFI_GLOBAL_VARIABLE, Record);
}

// The record is left unchanged. The variable goes under EFI_GLOBAL_VARIABLE whatever VendorGuid
// the record carries.
EFI_STATUS WriteLoadOption(const LoadOptionRecord *Record) {
  if (Record == nullptr || Record->Number >= kLoadOptionNumberUnassigned ||
      Record->FilePath == nullptr || Record->Kind >= kLoadOptionKindCount ||
      (Record->OptionalData == nullptr && Record->OptionalDataSize != 0) ||
      (Record->ExtraFilePaths == nullptr && Record->ExtraFilePathsSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // A missing description is stored as an empty string, because the packed form has no way to
  // leave the field out.
  const CHAR16 *Description = Record->Description != nullptr ? Record->Description : u"";
  UINTN DescriptionSize = MeasureWideString(Description);
  UINTN PathSize = MeasureDevicePath(Record->FilePath);
  // The first path and the extra paths are counted as one list, the reverse of the split made when
  // reading.
  UINTN ListLength = PathSize + Record->ExtraFilePathsSize;
  // The list length is a 16-bit field: a longer list cannot be stored.
  if (PathSize < END_DEVICE_PATH_LENGTH || ListLength > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size =
      kLoadOptionDescriptionOffset + DescriptionSize + ListLength + Record->OptionalDataSize;
  PoolPointer<UINT8> Data(ObtainPool(Size));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Cursor = Data.Get();
  // The attributes fill bytes 0 to 3 and the list length bytes 4 and 5. The rest follows without
  // padding, in the order the reader expects.
  StoreUnaligned32(Cursor, Record->Attributes);
  StoreUnaligned16(Cursor + 4, UINT16(ListLength));
  Cursor += kLoadOptionDescriptionOffset;
  MoveBytes(Cursor, Description, DescriptionSize);
  Cursor += DescriptionSize;
  MoveBytes(Cursor, Record->FilePath, PathSize);
  Cursor += PathSize;
  // A null source can occur here and for the optional data, but the checks at the top allow it
  // only with a size of 0.
  MoveBytes(Cursor, Record->ExtraFilePaths, Record->ExtraFilePathsSize);
  Cursor += Record->ExtraFilePathsSize;
  MoveBytes(Cursor, Record->OptionalData, Record->OptionalDataSize);

  CHAR16 Name[24];
  // The number is padded to four hexadecimal digits, so number 1 ends the name with 0001.
  FormatToBuffer(Name, sizeof(Name), u"%s%04x", kLoadOptionPrefixes[Record->Kind],
                 UINT32(Record->Number));
  UINT32 Attributes = kOptionAttributes;
  if (Record->Kind == LoadOptionKindPlatformRecovery) {
    Attributes = kRecoveryAttributes;
    SubmitRecoveryRule(Name);
  }
  return ModuleRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, Attributes, Size,
                                            Data.Get());
}

// Frees the five buffers the record owns and leaves the other fields, sizes included, as they are.
// The record itself belongs to the caller and is not freed.
EFI_STATUS ReleaseLoadOption(LoadOptionRecord *Record) {
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  ReleaseAndClear(Record->Description);
  ReleaseAndClear(Record->FilePath);
  ReleaseAndClear(Record->ExtraFilePaths);
  ReleaseAndClear(Record->OptionalData);
  ReleaseAndClear(Record->ExitData);
  return EFI_SUCCESS;
}
