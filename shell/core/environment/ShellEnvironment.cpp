// The shell protocol's environment and alias members.
#include "shell/core/environment/ShellEnvironment.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Implements the shell's variable and alias calls on top of UEFI runtime variables. Shell
// variables are also mirrored in the environment list: a lookup asks the list first and the store
// on a miss, while a new value goes into the list first and is taken back when the store refuses
// it. Aliases have no list, so each lookup reads the store under a lower-cased name. Text for
// protocol callers goes through KeepUntilLineEnds, whereas FindShellVariable returns a pointer
// into the list itself. The read-only and built-in name checks sit in ShellSetEnv and
// ShellSetAlias, and the Store functions below them skip those checks.
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Reads a variable into a new NUL-terminated pool text (*Value) with its attributes.
EFI_STATUS ReadTextVariable(const CHAR16 *Name, const EFI_GUID *Guid, CHAR16 **Value,
                            UINT32 *Attributes) {
  *Value = nullptr;
  // With a size of 0 and no buffer the call can only report the size, so EFI_BUFFER_TOO_SMALL is
  // the answer that means the variable exists.
  UINTN Size = 0;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), Guid,
                                                         Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A success without a buffer would mean a variable with no data, which counts as not found.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Room for a NUL after the data, whether or not the data ends in one.
  auto *Buffer = static_cast<CHAR16 *>(ObtainZeroedPool(Size + 2 * sizeof(CHAR16)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, &Size,
                                              Buffer);
  // *Value is set only after this read succeeds, so a caller that sees an error has nothing to
  // free.
  if (EFI_ERROR(Status)) {
    ReleasePool(Buffer);
    return Status;
  }
  *Value = Buffer;
  return EFI_SUCCESS;
}

// Writes Name with Attributes. A variable can change its attributes only by being deleted first;
// when the new write is then refused, the old value goes back, so a failed write loses nothing.
EFI_STATUS WriteKeepingOld(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                           const VOID *Data) {
  auto *VarName = const_cast<CHAR16 *>(Name);
  UINT32 OldAttributes = 0;
  UINTN OldSize = 0;
  PoolPointer<UINT8> Old;
  EFI_STATUS Status =
      ModuleRuntimeServices->GetVariable(VarName, Guid, &OldAttributes, &OldSize, nullptr);
  // Any other status, such as not found, leaves Old empty, and the write below then simply creates
  // the variable.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Old.Reset(static_cast<UINT8 *>(ObtainPool(OldSize)));
    if (!Old) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ModuleRuntimeServices->GetVariable(VarName, Guid, &OldAttributes, &OldSize, Old.Get());
    if (EFI_ERROR(Status)) {
      Old.Reset();
    }
  }
  bool Deleted = false;
  // Going from attributes 3 (non-volatile and boot service) to 2 (boot service only) needs the
  // deletion; 3 to 3 is a plain overwrite.
  if (Old && OldAttributes != Attributes) {
    // Attributes 0 with size 0 is the UEFI form of a deletion. When it is refused, the old
    // variable is still in place and nothing needs undoing.
    if (EFI_ERROR(Status = ModuleRuntimeServices->SetVariable(VarName, Guid, 0, 0, nullptr))) {
      return Status;
    }
    Deleted = true;
  }
  Status =
      ModuleRuntimeServices->SetVariable(VarName, Guid, Attributes, Size, const_cast<VOID *>(Data));
  if (EFI_ERROR(Status) && Deleted) {
    // The result of putting the old value back is not reported; the caller gets the status of the
    // refused write.
    ModuleRuntimeServices->SetVariable(VarName, Guid, OldAttributes, OldSize, Old.Get());
  }
  return Status;
}

// "a" to "z" for "A" to "Z"; a new pool copy, NULL when memory runs out.
CHAR16 *LowerCaseCopy(const CHAR16 *Text) {
  auto *Copy = CopyTextIntoPool(Text);
  if (Copy == nullptr) {
    return nullptr;
  }
  // Only the 26 ASCII letters change; accented letters and other characters keep their case.
  for (CHAR16 *At = Copy; *At != 0; ++At) {
    if (*At >= u'A' && *At <= u'Z') {
      *At = CHAR16(*At + (u'a' - u'A'));
    }
  }
  return Copy;
}

// Compares with case, so "CWD" is not read-only although "cwd" is. The "nonesting" test depends on
// the startup flags at the time of the call.
bool IsReadOnlyName(const CHAR16 *Name) {
  static const CHAR16 *const kReadOnly[] = {
      u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion"};
  for (const CHAR16 *ReadOnly : kReadOnly) {
    if (CompareWide(Name, ReadOnly) == 0) {
      return true;
    }
  }
  return CompareWide(Name, u"nonesting") == 0 &&
         (CurrentShellState.Flags & STARTUP_FLAG_NO_NEST) == 0;
}

// Every variable name of the alias namespace, each followed by ";"; NULL when there is none.
CHAR16 *ListAliasNames() {
  UINTN BufferSize = 128;
  // The zeroed buffer holds an empty name, which is what makes GetNextVariableName start at the
  // first variable.
  PoolPointer<CHAR16> Name(ObtainZeroedPool(BufferSize));
  if (!Name) {
    return nullptr;
  }
  CHAR16 *Result = nullptr;
  UINTN ResultChars = 0;
  for (;;) {
    EFI_GUID Guid;
    // The call overwrites NameSize with the length of the name it found, so each turn must offer
    // the full capacity again.
    UINTN NameSize = BufferSize;
    EFI_STATUS Status = ModuleRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The current name has to survive the move into the larger buffer, because the repeated call
      // continues from it.
      auto *Larger = static_cast<CHAR16 *>(ResizePool(BufferSize, NameSize, Name.Get()));
      if (Larger == nullptr) {
        break;
      }
      // The old buffer went into ResizePool, so the guard must let go of it before Reset, or it
      // would be freed twice.
      Name.Release();
      Name.Reset(Larger);
      BufferSize = NameSize;
      Status = ModuleRuntimeServices->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    }
    // EFI_NOT_FOUND after the last variable is the normal way out of this loop.
    if (EFI_ERROR(Status)) {
      break;
    }
    if (!IsSameGuid(&Guid, &SHELL_ALIAS_GUID)) {
      continue;
    }
    UINTN Chars = CountWideChars(Name.Get());
    // The 2 extra characters are the ";" and the NUL. For "greet" then "c", the text grows from
    // nothing to (0 + 5 + 2) * 2 = 14 bytes, then from (6 + 1) * 2 = 14 to (6 + 1 + 2) * 2 = 18.
    auto *Grown =
        static_cast<CHAR16 *>(ResizePool(Result == nullptr ? 0 : (ResultChars + 1) * sizeof(CHAR16),
                                         (ResultChars + Chars + 2) * sizeof(CHAR16), Result));
    if (Grown == nullptr) {
      ReleasePool(Result);
      return nullptr;
    }
    Result = Grown;
    MoveBytes(Result + ResultChars, Name.Get(), Chars * sizeof(CHAR16));
    ResultChars += Chars;
    Result[ResultChars++] = u';';
    // ResultChars leaves the NUL out, so the next name overwrites it.
    Result[ResultChars] = 0;
  }
  return Result;
}

// Every name of the environment list, each followed by a NUL, then one more NUL.
CHAR16 *ListEnvironmentNames() {
  const ListLink *List = GetEnvironmentList();
  // Starts at 1 for the closing NUL. Names "a" and "bc" give 1 + 2 + 3 = 6; an empty list gives an
  // empty text, not NULL.
  UINTN Chars = 1;
  for (const EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(List)) {
    Chars += CountWideChars(Entry.Name) + 1;
  }
  auto *Text = static_cast<CHAR16 *>(ObtainZeroedPool((Chars + 1) * sizeof(CHAR16)));
  if (Text == nullptr) {
    return nullptr;
  }
  CHAR16 *At = Text;
  for (const EnvEntry &Entry : ListRange<EnvEntry, &EnvEntry::Link>(List)) {
    const CHAR16 *Name = Entry.Name;
    // The size includes the name's NUL, so each copy brings its own separator.
    UINTN Size = MeasureWideString(Name);
    MoveBytes(At, Name, Size);
    At += Size / sizeof(CHAR16);
  }
  return Text;
}

} // namespace

const CHAR16 *EFIAPI ShellGetEnv(const CHAR16 *Name) {
  return ShellGetEnvEx(Name, nullptr);
}

const CHAR16 *EFIAPI ShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes) {
  if (Name == nullptr) {
    return KeepUntilLineEnds(ListEnvironmentNames());
  }
  CHAR16 *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(FindEnvEntry(Name, &Value, &Size, Attributes))) {
    // FindEnvEntry hands out a pool copy, which the line string pool can take over.
    return KeepUntilLineEnds(Value);
  }
  return ShellGetStoredEnv(Name, Attributes);
}

const CHAR16 *ShellGetStoredEnv(const CHAR16 *Name, UINT32 *Attributes) {
  CHAR16 *Value = nullptr;
  UINT32 StoredAttributes = 0;
  if (EFI_ERROR(ReadTextVariable(Name, &SHELL_VARIABLE_GUID, &Value, &StoredAttributes))) {
    return nullptr;
  }
  // Another agent wrote it: the list no longer mirrors the store.
  FreeEnvironmentList();
  // The answer was already read from the store, so the outcome of the reload does not change it.
  LoadEnvironmentList();
  if (Attributes != nullptr) {
    *Attributes = StoredAttributes;
  }
  return KeepUntilLineEnds(Value);
}

const CHAR16 *FindShellVariable(const CHAR16 *Name, UINTN Chars, UINT64 *Order) {
  const EnvEntry *Entry = LookUpEnvEntry(Name, Chars);
  if (Entry == nullptr) {
    return nullptr;
  }
  if (Order != nullptr) {
    *Order = Entry->Order;
  }
  return Entry->Value;
}

EFI_STATUS EFIAPI ShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || *Name == 0 || IsReadOnlyName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreShellVariable(Name, Value, Volatile);
}

EFI_STATUS StoreShellVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || *Name == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto *VarName = const_cast<CHAR16 *>(Name);
  if (Value == nullptr || *Value == 0) {
    EFI_STATUS Status =
        ModuleRuntimeServices->SetVariable(VarName, &SHELL_VARIABLE_GUID, 0, 0, nullptr);
    // The list entry goes only once the store has dropped the variable; a refused deletion leaves
    // both as they were.
    if (!EFI_ERROR(Status)) {
      RemoveEnvEntry(Name);
    }
    return Status;
  }

  // The list's old record, to put back when the store refuses the new value.
  CHAR16 *OldValue = nullptr;
  UINTN OldSize = 0;
  UINT32 OldAttributes = 0;
  // OldValue is a copy owned by the guard below, so it outlives the SetEnvEntry call that replaces
  // the entry.
  bool HadEntry = !EFI_ERROR(FindEnvEntry(Name, &OldValue, &OldSize, &OldAttributes));
  PoolPointer<CHAR16> OldValueGuard(OldValue);

  UINT32 Attributes = Volatile ? kVolatileAttributes : kNonVolatileAttributes;
  // Size counts the NUL, which the list keeps and the store does not: "fs1:" takes 10 bytes in the
  // list and 8 in the store.
  UINTN Size = MeasureWideString(Value);
  EFI_STATUS Status = SetEnvEntry(Name, Value, Size, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Preset so that a new name, or one whose attributes change, goes straight to WriteKeepingOld.
  Status = EFI_INVALID_PARAMETER;
  if (HadEntry && OldAttributes == Attributes) {
    // The attributes stay, so one write does it; a store whose variable has other attributes
    // (another agent wrote it) refuses the write as invalid, and the careful path runs.
    Status = ModuleRuntimeServices->SetVariable(VarName, &SHELL_VARIABLE_GUID, Attributes,
                                                Size - sizeof(CHAR16), const_cast<CHAR16 *>(Value));
  }
  if (Status == EFI_INVALID_PARAMETER) {
    Status = WriteKeepingOld(Name, &SHELL_VARIABLE_GUID, Attributes, Size - sizeof(CHAR16), Value);
  }
  if (EFI_ERROR(Status)) {
    // If there was no old entry, or it cannot be put back, the name leaves the list, which must
    // not show a value the store refused. A later lookup then falls through to the store.
    if (!HadEntry || EFI_ERROR(SetEnvEntry(Name, OldValue, OldSize, OldAttributes))) {
      RemoveEnvEntry(Name);
    }
  }
  return Status;
}

const CHAR16 *EFIAPI ShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == nullptr) {
    return KeepUntilLineEnds(ListAliasNames());
  }
  PoolPointer<CHAR16> Name(LowerCaseCopy(Alias));
  if (!Name) {
    return nullptr;
  }
  CHAR16 *Command = nullptr;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadTextVariable(Name.Get(), &SHELL_ALIAS_GUID, &Command, &Attributes))) {
    return nullptr;
  }
  if (Volatile != nullptr) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return KeepUntilLineEnds(Command);
}

EFI_STATUS EFIAPI ShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                                BOOLEAN Volatile) {
  // The alias being defined, or with a NULL Alias the one being deleted, which Command names.
  const CHAR16 *Changed = Alias != nullptr ? Alias : Command;
  if (Changed != nullptr && IsBuiltInAliasName(Changed)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == nullptr || *Command == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // This applies to deletion too: an existing alias is removed only when Replace is set.
  if (!Replace && ShellGetAlias(Changed, nullptr) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return StoreShellAlias(Command, Alias, Volatile);
}

EFI_STATUS StoreShellAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile) {
  if (Command == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Name(LowerCaseCopy(Alias != nullptr ? Alias : Command));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Alias == nullptr) {
    // Deleting an alias that does not exist returns the store's own error.
    return ModuleRuntimeServices->SetVariable(Name.Get(), &SHELL_ALIAS_GUID, 0, 0, nullptr);
  }
  // Unlike a shell variable, an alias is stored with its NUL: "dir" takes 8 bytes.
  return WriteKeepingOld(Name.Get(), &SHELL_ALIAS_GUID,
                         Volatile ? kVolatileAttributes : kNonVolatileAttributes,
                         MeasureWideString(Command), Command);
}
