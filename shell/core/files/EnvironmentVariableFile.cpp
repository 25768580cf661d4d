// The variable file: its reads and writes go to the UEFI variable under the shell variable GUID,
// its writes also to the environment list that caches it.
#include "shell/core/files/EnvironmentVariableFile.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/files/FileRecord.h"

namespace {

// Lets a UEFI variable be used like a text file. CreateEnvironmentVariableFile stores the name and
// the attributes for writing in a pool record; after that a read returns the whole value behind a
// byte-order mark, a write appends to the value, and closing trims a final line end and frees the
// record. There is no position, so a repeated read gives the same text again. Changes go to both
// the variable and the environment list, and the list entry is dropped when a write to the
// variable fails or the variable is deleted.
constexpr UINT32 VolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct EnvironmentVariableFile {
  static constexpr UINT32 SignatureValue = SIGNATURE_32('s', 'h', 'e', 'v');
  EFI_FILE_PROTOCOL Protocol;
  UINT32 Signature;
  UINT32 WriteAttributes; // chosen at creation
  CHAR16 Name[1];         // the variable's name runs on to its NUL
};

EnvironmentVariableFile *From(EFI_FILE_PROTOCOL *This) {
  return RecordFromInterface<EnvironmentVariableFile, &EnvironmentVariableFile::Protocol>(This);
}

// With too little room GetVariable fails with EFI_BUFFER_TOO_SMALL and sets Size to what is
// needed; the callers use that with size 0 to measure a value.
EFI_STATUS GetValue(const CHAR16 *Name, UINT32 *Attributes, UINTN *Size, VOID *Buffer) {
  return ModuleRuntimeServices->GetVariable(Name, &SHELL_VARIABLE_GUID, Attributes, Size, Buffer);
}

EFI_STATUS SetValue(const CHAR16 *Name, UINT32 Attributes, UINTN Size, const VOID *Data) {
  return ModuleRuntimeServices->SetVariable(Name, &SHELL_VARIABLE_GUID, Attributes, Size, Data);
}

EFI_STATUS EFIAPI VariableRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  EnvironmentVariableFile *F = From(This);
  if (F == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = *BufferSize & ~UINTN(1);
  if (Size >= 2 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  if (Size >= 2) {
    static constexpr UINT8 Mark[2] = {0xFF, 0xFE};
    MoveBytes(Out, Mark, 2);
  }
  // Two bytes of the room belong to the mark. For a value of 10 bytes, room for 12 succeeds, while
  // room for 0 turns the call into a size query that fails as too small and reports 12.
  UINTN ValueSize = Size >= 2 ? Size - 2 : 0;
  EFI_STATUS Status = GetValue(F->Name, nullptr, &ValueSize, Size >= 2 ? Out + 2 : nullptr);
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
    *BufferSize = ValueSize + 2;
  }
  return Status;
}

EFI_STATUS EFIAPI VariableWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  EnvironmentVariableFile *F = From(This);
  if (F == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Measures the present value. A missing variable counts as empty, and success is not expected
  // from a query without a buffer, so it becomes a device error.
  UINTN OldSize = 0;
  EFI_STATUS Status = GetValue(F->Name, nullptr, &OldSize, nullptr);
  if (Status == EFI_NOT_FOUND) {
    OldSize = 0;
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  UINTN Total = OldSize + *BufferSize;
  // The two extra zero bytes terminate the joined text for the list. Appending "cd" to "ab" gives
  // a Total of 8 and an allocation of 10; the variable gets the 8 bytes without a NUL.
  PoolPointer<UINT8> Text(static_cast<UINT8 *>(ObtainZeroedPool(Total + 2)));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (OldSize > 0) {
    Status = GetValue(F->Name, nullptr, &OldSize, Text.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  MoveBytes(Text.Get() + OldSize, Buffer, *BufferSize);
  const auto *Value = reinterpret_cast<const CHAR16 *>(Text.Get());
  Status = SetEnvEntry(F->Name, Value, MeasureWideString(Value), F->WriteAttributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SetValue(F->Name, F->WriteAttributes, Total, Text.Get());
  // The list was updated first, so its entry is removed again when the variable could not be
  // written.
  if (EFI_ERROR(Status)) {
    RemoveEnvEntry(F->Name);
  }
  return Status;
}

EFI_STATUS Free(EnvironmentVariableFile *F, EFI_STATUS Status) {
  F->Signature = 0;
  ReleasePool(F);
  return Status;
}

// Cuts one final CR LF off the value and writes it back with its own volatility.
EFI_STATUS EFIAPI VariableClose(EFI_FILE_PROTOCOL *This) {
  EnvironmentVariableFile *F = From(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_STATUS Status = GetValue(F->Name, nullptr, &Size, nullptr);
  // Nothing was ever written, or the variable has been deleted, so there is nothing to trim and
  // closing succeeds.
  if (Status == EFI_NOT_FOUND) {
    return Free(F, EFI_SUCCESS);
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Free(F, EFI_ERROR(Status) ? Status : EFI_SUCCESS);
  }
  PoolPointer<CHAR16> Value(static_cast<CHAR16 *>(ObtainZeroedPool(Size + 2)));
  if (!Value) {
    return Free(F, EFI_OUT_OF_RESOURCES);
  }
  UINT32 Attributes = 0;
  Status = GetValue(F->Name, &Attributes, &Size, Value.Get());
  if (EFI_ERROR(Status)) {
    return Free(F, Status);
  }
  UINTN Chars = CountWideChars(Value.Get());
  // Only one pair is cut: "ab" with CR LF goes from 4 characters to 2. A value of just CR LF
  // becomes empty, and writing it back with size 0 deletes the variable.
  if (Chars >= 2 && Value[Chars - 2] == u'\r' && Value[Chars - 1] == u'\n') {
    Chars -= 2;
    Value[Chars] = 0;
  }
  // The volatility comes from the stored variable and not from WriteAttributes, so closing a file
  // that was only read does not change it.
  UINT32 Keep =
      (Attributes & EFI_VARIABLE_NON_VOLATILE) ? NonVolatileAttributes : VolatileAttributes;
  Status = SetValue(F->Name, Keep, Chars * 2, Value.Get());
  if (Chars == 0) {
    // Writing nothing deleted the variable; the list must not keep it.
    RemoveEnvEntry(F->Name);
  } else if (!EFI_ERROR(Status)) {
    // The list's size includes the NUL and the variable's does not: for "ab" that is 6 bytes
    // against 4.
    SetEnvEntry(F->Name, Value.Get(), (Chars + 1) * 2, Keep);
  }
  return Free(F, Status);
}

EFI_STATUS EFIAPI VariableDelete(EFI_FILE_PROTOCOL *This) {
  EnvironmentVariableFile *F = From(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetValue(F->Name, 0, 0, nullptr);
  if (!EFI_ERROR(Status)) {
    RemoveEnvEntry(F->Name);
  }
  // Closing runs in either case because it frees the record, so F is gone afterwards. After a
  // successful delete it finds no variable and succeeds; a failed delete's own status takes
  // precedence.
  EFI_STATUS Closed = VariableClose(This);
  return EFI_ERROR(Status) ? Status : Closed;
}

constexpr EFI_FILE_PROTOCOL VariableFileMembers = {
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = FileOpenNotFound,
    .Close = VariableClose,
    .Delete = VariableDelete,
    .Read = VariableRead,
    .Write = VariableWrite,
    .GetPosition = FileGetPositionUnsupported,
    .SetPosition = FileSetPositionUnsupported,
    .GetInfo = FileGetInfoUnsupported,
    .SetInfo = FileSetInfoUnsupported,
    .Flush = FileDoNothing,
};

} // namespace

EFI_FILE_PROTOCOL *CreateEnvironmentVariableFile(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  BOOLEAN Volatile = TRUE;
  // The attributes for writing depend on this answer, so no file is made when it cannot be had.
  if (EFI_ERROR(IsVolatileVariable(Name, &Volatile))) {
    return nullptr;
  }
  UINTN NameSize = MeasureWideString(Name);
  // The structure already has room for one character and NameSize covers the whole name with its
  // NUL, so the copy below fits.
  auto *F = static_cast<EnvironmentVariableFile *>(
      ObtainZeroedPool(sizeof(EnvironmentVariableFile) + NameSize));
  if (F == nullptr) {
    return nullptr;
  }
  F->Protocol = VariableFileMembers;
  F->Signature = EnvironmentVariableFile::SignatureValue;
  F->WriteAttributes = Volatile ? VolatileAttributes : NonVolatileAttributes;
  MoveBytes(F->Name, Name, NameSize);
  return &F->Protocol;
}
