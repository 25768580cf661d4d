// The command registry, the built-in aliases and the profile list.
#include "shell/core/registry/CommandRegistry.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Keeps commands and built-in aliases in two lists sorted by collation, and finds and runs
// commands by name. Registration checks a name against both the list and the dynamic commands,
// then links a pool copy; lookups go through FindCommand, which tries a small cache before walking
// the list. Running a command and fetching its help both prefer a registered command to a dynamic
// one. The constructor has to run before any registration, because it empties the lists without
// freeing entries; the destructor releases them.
ListLink gCommands;
ListLink gAliases;
// Commands found last, by the length of their name (names that collate equal are as long), so
// that the few names a script repeats are found with one comparison. Commands are only ever
// added, and all of them go together, so a kept entry stays valid.
constexpr UINTN kFoundSlots = 16;
// Lengths that differ by a multiple of 16 share a slot, so a 2-letter and an 18-letter name
// displace each other. That costs a list walk but gives no wrong result, since the name is still
// compared.
CommandEntry *gFound[kFoundSlots];
CHAR16 *gProfiles;
UINTN gProfilesSize; // bytes allocated for gProfiles

ListLink *Commands() {
  return StaticListHead(&gCommands);
}
ListLink *Aliases() {
  return StaticListHead(&gAliases);
}

CommandEntry *CommandOf(ListLink *Link) {
  return ListRecord<CommandEntry, &CommandEntry::Link>(Link);
}
BuiltInAliasPair *PairOf(ListLink *Link) {
  return ListRecord<BuiltInAliasPair, &BuiltInAliasPair::Link>(Link);
}

// Links Entry at the front of List, then moves it forward past every entry whose key compares
// lower or equal, stopping before the first that compares higher, so the list stays sorted.
template <typename KeyOf> void InsertSorted(ListLink *List, ListLink *Entry, KeyOf Key) {
  LinkAtFront(List, Entry);
  const CHAR16 *Mine = Key(Entry);
  ListLink *Next = Entry->Next;
  // Passing equal keys keeps entries with the same key in the order they were added. With "cd" and
  // "ls" listed, "dir" passes "cd" and stops at "ls".
  while (!IsListHead(List, Next) && StriColl(Key(Next), Mine) <= 0) {
    Next = Next->Next;
  }
  // Nothing moves when the front is already the right place, as in an empty list. If the walk
  // reached the list head, linking before it puts the entry last.
  if (Next != Entry->Next) {
    UnlinkNode(Entry);
    LinkAtBack(Next, Entry); // right before Next
  }
}

// Appends Text and ";" to the profile list (led by ";"), unless Text occurs in it already.
void AddProfile(const CHAR16 *Text) {
  if (gProfiles == nullptr) {
    gProfiles = CopyTextIntoPool(u";");
    // The size counts bytes including the NUL: 4 for ";".
    gProfilesSize = gProfiles != nullptr ? sizeof(u";") : 0;
    if (gProfiles == nullptr) {
      return;
    }
  }
  if (FindWideSubstring(gProfiles, Text) != nullptr) {
    return;
  }
  UINTN Used = CountWideChars(gProfiles);
  UINTN Added = CountWideChars(Text);
  // The 2 covers the closing ";" and the NUL. Adding "Driver1" to ";" needs (1 + 7 + 2) * 2 = 20
  // bytes and yields ";Driver1;".
  UINTN Needed = (Used + Added + 2) * sizeof(CHAR16);
  if (Needed > gProfilesSize) {
    auto *Grown = static_cast<CHAR16 *>(ResizePool(gProfilesSize, Needed, gProfiles));
    // The old list stays in place when it cannot grow; the profile is left out and the caller is
    // not told.
    if (Grown == nullptr) {
      return;
    }
    gProfiles = Grown;
    gProfilesSize = Needed;
  }
  // The copy starts on the old NUL, so the previous closing ";" becomes the separator.
  MoveBytes(gProfiles + Used, Text, Added * sizeof(CHAR16));
  gProfiles[Used + Added] = u';';
  gProfiles[Used + Added + 1] = 0;
}

// The list is in collation order (InsertSorted): the walk ends at the first name past Name.
CommandEntry *FindCommand(const CHAR16 *Name) {
  // Name must not be null; callers check that first. Found is a reference to the slot, so
  // assigning to it below updates the cache.
  CommandEntry *&Found = gFound[CountWideChars(Name) % kFoundSlots];
  // A name written as registered needs no collation.
  if (Found != nullptr &&
      (CompareWide(Found->Name, Name) == 0 || StriColl(Found->Name, Name) == 0)) {
    return Found;
  }
  ListLink *List = Commands();
  for (CommandEntry &Command : ListRange<CommandEntry, &CommandEntry::Link>(List)) {
    INTN Order = StriColl(Command.Name, Name);
    if (Order == 0) {
      Found = &Command;
      return &Command;
    }
    // Stopping here relies on the list having been sorted with the same collation that is
    // comparing now.
    if (Order > 0) {
      break;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS AddCommandToRegistry(const CHAR16 *Name, CommandHandler Handler,
                                ManNameGetter GetManName, UINT32 MinSupportLevel,
                                const CHAR16 *Profile, BOOLEAN CanAffectLastError,
                                EFI_HII_HANDLE HiiHandle, UINT16 HelpStringId) {
  if (Name == nullptr || Handler == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MinSupportLevel > kShellSupportLevel) {
    return EFI_UNSUPPORTED;
  }
  // This also searches the dynamic commands, so a registered name cannot hide one that is already
  // installed.
  if (IsCommandNameKnown(Name)) {
    return EFI_ALREADY_STARTED;
  }
  PoolPointer<CommandEntry> Entry(ObtainZeroedPool(sizeof(CommandEntry)));
  PoolPointer<CHAR16> Copy(CopyTextIntoPool(Name));
  // If just one of the two allocations succeeded, its PoolPointer frees it on return.
  if (!Entry || !Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Entry.Get() = {.Link = {},
                  .Name = Copy.Release(),
                  .GetManName = GetManName,
                  .Handler = Handler,
                  .CanAffectLastError = CanAffectLastError,
                  .HiiHandle = HiiHandle,
                  .HelpStringId = HelpStringId};
  // A profile that cannot be added does not stop the registration.
  if (Profile != nullptr && *Profile != 0) {
    AddProfile(Profile);
  }
  // From here the list owns the entry and its name. Insertion cannot fail, so nothing has to be
  // undone.
  InsertSorted(Commands(), &Entry.Release()->Link,
               [](ListLink *L) -> const CHAR16 * { return CommandOf(L)->Name; });
  return EFI_SUCCESS;
}

BOOLEAN IsRegisteredCommandName(const CHAR16 *Name) {
  return Name != nullptr && FindCommand(Name) != nullptr;
}

BOOLEAN IsDynamicCommandName(const CHAR16 *Name) {
  return Name != nullptr && FindDynamicCommand(Name) != nullptr;
}

BOOLEAN IsCommandNameKnown(const CHAR16 *Name) {
  return IsRegisteredCommandName(Name) || IsDynamicCommandName(Name);
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *FindDynamicCommand(const CHAR16 *Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Name == nullptr ||
      EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  // Frees the handle array on each return path. The protocol returned below is not part of that
  // array and stays usable.
  PoolPointer<EFI_HANDLE> HandleBuffer(Handles);
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(
            Handles[Index], &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    auto *Command = static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface);
    if (Command->CommandName != nullptr && StriColl(Command->CommandName, Name) == 0) {
      return Command;
    }
  }
  return nullptr;
}

EFI_STATUS RunRegisteredCommand(const CHAR16 *Name, SHELL_STATUS *Result,
                                BOOLEAN *CanAffectLastError) {
  if (Name == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (CommandEntry *Entry = FindCommand(Name)) {
    // Written before the handler runs. The dynamic branch leaves this output untouched, so callers
    // should set a default beforehand.
    if (CanAffectLastError != nullptr) {
      *CanAffectLastError = Entry->CanAffectLastError;
    }
    // The handler's own status goes to Result alone; EFI_SUCCESS from this function means that a
    // command was found and run, even if the command itself failed.
    SHELL_STATUS Status = Entry->Handler(nullptr, ModuleSystemTable);
    if (Result != nullptr) {
      *Result = Status;
    }
    return EFI_SUCCESS;
  }
  if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = FindDynamicCommand(Name)) {
    SHELL_STATUS Status =
        Dynamic->Handler(Dynamic, ModuleSystemTable, CurrentShellState.ShellParameters,
                         CurrentShellState.ShellProtocol);
    if (Result != nullptr) {
      *Result = Status;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

CHAR16 *GetCommandHelpText(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  if (CommandEntry *Entry = FindCommand(Name)) {
    // A registered command without a help id, or whose string lookup fails, falls through to the
    // dynamic search instead of returning at once.
    if (Entry->HelpStringId != 0) {
      if (CHAR16 *Text = LookUpHiiString(Entry->HiiHandle, Entry->HelpStringId, nullptr)) {
        return Text;
      }
    }
  }
  if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = FindDynamicCommand(Name)) {
    return Dynamic->GetHelp(Dynamic, reinterpret_cast<const CHAR8 *>("en"));
  }
  return nullptr;
}

const CHAR16 *GetCommandManFileName(const CHAR16 *Name) {
  CommandEntry *Entry = Name != nullptr ? FindCommand(Name) : nullptr;
  if (Entry == nullptr || Entry->GetManName == nullptr) {
    return nullptr;
  }
  return Entry->GetManName();
}

const ListLink *GetCommandRegistryHead() {
  return Commands();
}
const CHAR16 *GetProfileList() {
  return gProfiles;
}
const ListLink *GetBuiltInAliasList() {
  return Aliases();
}

EFI_STATUS AddBuiltInAlias(const CHAR16 *CommandText, const CHAR16 *Alias) {
  if (CommandText == nullptr || Alias == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<BuiltInAliasPair> Pair(ObtainZeroedPool(sizeof(BuiltInAliasPair)));
  PoolPointer<CHAR16> Command(CopyTextIntoPool(CommandText));
  PoolPointer<CHAR16> Name(CopyTextIntoPool(Alias));
  // The three allocations succeed together or are all released. Aliases are not checked for
  // duplicates, so adding a pair twice lists it twice.
  if (!Pair || !Command || !Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Pair.Get() = {.Link = {}, .CommandText = Command.Release(), .Alias = Name.Release()};
  InsertSorted(Aliases(), &Pair.Release()->Link,
               [](ListLink *L) -> const CHAR16 * { return PairOf(L)->Alias; });
  return EFI_SUCCESS;
}

BOOLEAN IsBuiltInAliasName(const CHAR16 *Name) {
  if (Name == nullptr) {
    return FALSE;
  }
  ListLink *List = Aliases();
  for (BuiltInAliasPair &Pair : ListRange<BuiltInAliasPair, &BuiltInAliasPair::Link>(List)) {
    // The list is sorted by alias, but the command text is compared too, so the walk cannot stop
    // early as FindCommand does.
    if (StriColl(Pair.CommandText, Name) == 0 || StriColl(Pair.Alias, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI CommandRegistryConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ZeroBytes(gFound, sizeof(gFound));
  MakeEmptyList(Commands());
  MakeEmptyList(Aliases());
  ResetCommandState();
  gProfiles = nullptr;
  gProfilesSize = 0;
  gShellCollation = nullptr;
  // The lists and the command state are already reset at this point, so they are usable even when
  // binding fails.
  return EFI_ERROR(BindUnicodeCollation()) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CommandRegistryDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The cache is cleared before the entries it points to are freed; otherwise a later lookup would
  // read released memory.
  ZeroBytes(gFound, sizeof(gFound));
  DrainList<CommandEntry, &CommandEntry::Link>(Commands(), [](CommandEntry *Entry) {
    ReleasePool(Entry->Name);
    ReleasePool(Entry);
  });
  DrainList<BuiltInAliasPair, &BuiltInAliasPair::Link>(Aliases(), [](BuiltInAliasPair *Pair) {
    ReleasePool(Pair->CommandText);
    ReleasePool(Pair->Alias);
    ReleasePool(Pair);
  });
  FreeCommandState();
  ReleasePool(gProfiles);
  gProfiles = nullptr;
  gProfilesSize = 0;
  gShellCollation = nullptr;
  return EFI_SUCCESS;
}
