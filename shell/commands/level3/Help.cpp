// help: the command list, the pages of the commands a name, pattern or alias selects, and the
// special characters of the command line.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/ShellSupport.h"

#include <stddef.h>

namespace {

const OptionDefinition kHelpOptions[] = {
    {u"-usage", OptionKind::Flag},   {u"-section", OptionKind::AllValues},
    {u"-verbose", OptionKind::Flag}, {u"-v", OptionKind::Flag},
    {nullptr, OptionKind::Flag},
};

// Name matches Pattern, or the command text of the alias Pattern.
BOOLEAN IsSelected(const CHAR16 *Name, const CHAR16 *Pattern) {
  if (MetaiMatch(Name, Pattern)) {
    return TRUE;
  }
  const CHAR16 *Command = BoundShellProtocol->GetAlias(Pattern, nullptr);
  return Command != nullptr && MetaiMatch(Name, Command);
}

// The dynamic commands in handle order, stopping at the first handle that refuses the protocol.
// *Count is 0 and the result NULL when there are none; the caller frees the result.
EFI_HANDLE *FindDynamicCommandHandles(UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *DynamicCommandOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                                   &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface);
}

void ReportHelpFailure(EFI_STATUS Status, const CHAR16 *Name) {
  PrintLevel3(Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, Name);
}

} // namespace

// The sorted name list: names after one another, each with its NUL. Size counts the names; the
// buffer holds one more NUL, so that an empty name always ends the list.
void AddSortedName(CHAR16 **Buffer, UINTN *Size, const CHAR16 *Name) {
  if (Name == nullptr || Name[0] == 0) {
    return;
  }
  UINTN NameSize = MeasureWideString(Name);
  auto *Grown = static_cast<CHAR16 *>(ObtainZeroedPool(*Size + NameSize + sizeof(CHAR16)));
  if (Grown == nullptr) {
    return;
  }
  if (*Buffer != nullptr) {
    MoveBytes(Grown, *Buffer, *Size);
    ReleasePool(*Buffer);
  }
  *Buffer = Grown;
  CHAR16 *Place = Grown;
  while (*Place != 0 && StriColl(Place, Name) <= 0) {
    Place += CountWideChars(Place) + 1;
  }
  UINTN Offset = UINTN(reinterpret_cast<UINT8 *>(Place) - reinterpret_cast<UINT8 *>(Grown));
  MoveBytes(reinterpret_cast<UINT8 *>(Place) + NameSize, Place, *Size - Offset);
  MoveBytes(Place, Name, NameSize);
  *Size += NameSize;
}

void AddRegisteredNames(CHAR16 **Buffer, UINTN *Size, const ListLink *Head) {
  for (const CommandEntry &Entry : ListRange<CommandEntry, &CommandEntry::Link>(Head)) {
    AddSortedName(Buffer, Size, Entry.Name);
  }
}

EFI_STATUS PrintDynamicCommandHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief) {
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(FindDynamicCommandHandles(&Count));
  EFI_STATUS Result = EFI_NOT_FOUND;
  BOOLEAN Printed = FALSE;
  for (UINTN Index = 0; Index < Count && !IsExecutionBreakRequested(); ++Index) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = DynamicCommandOf(Handles[Index]);
    if (Dynamic == nullptr) {
      continue;
    }
    if (!IsSelected(Dynamic->CommandName, Name)) {
      continue;
    }
    EFI_STATUS Status = PrintCommandHelp(Dynamic->CommandName, Sections, Brief);
    if (EFI_ERROR(Status)) {
      ReportHelpFailure(Status, Dynamic->CommandName);
      Result = Status;
    } else {
      Printed = TRUE;
    }
  }
  return Printed ? EFI_SUCCESS : Result;
}

namespace {

// Every registered and dynamic command name, sorted; NULL when there is none.
CHAR16 *CollectCommandNames() {
  CHAR16 *Names = nullptr;
  UINTN Size = 0;
  AddRegisteredNames(&Names, &Size, GetCommandRegistryHead());
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(FindDynamicCommandHandles(&Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = DynamicCommandOf(Handles[Index]);
    if (Dynamic == nullptr) {
      break;
    }
    AddSortedName(&Names, &Size, Dynamic->CommandName);
  }
  return Names;
}

// Prints the pages the pattern selects; SHELL_NOT_FOUND when none could be printed.
SHELL_STATUS PrintSelectedHelp(const CHAR16 *Pattern, const CHAR16 *Sections, BOOLEAN Brief) {
  PoolPointer<CHAR16> Names(CollectCommandNames());
  BOOLEAN Found = FALSE;
  for (const CHAR16 *Name = Names.Get(); Name != nullptr && *Name != 0;
       Name += CountWideChars(Name) + 1) {
    if (IsExecutionBreakRequested()) {
      break;
    }
    if (!IsSelected(Name, Pattern)) {
      continue;
    }
    if (!EFI_ERROR(PrintCommandHelp(Name, Sections, Brief))) {
      Found = TRUE;
      continue;
    }
    EFI_STATUS Status = PrintDynamicCommandHelp(Name, Sections, Brief);
    if (!EFI_ERROR(Status)) {
      Found = TRUE;
    } else {
      ReportHelpFailure(Status, Name);
    }
  }
  if (Found) {
    return SHELL_SUCCESS;
  }
  // The help retrieval may still find a help file of that name.
  EFI_STATUS Status = PrintCommandHelp(Pattern, Sections, FALSE);
  if (EFI_ERROR(Status)) {
    ReportHelpFailure(Status, Pattern);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI HelpCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"help", kHelpOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  BOOLEAN Usage = Arguments.Has(u"-usage");
  BOOLEAN Verbose = Arguments.Has(u"-verbose") || Arguments.Has(u"-v");
  BOOLEAN HasSection = Arguments.Has(u"-section");
  if (Usage && HasSection && Verbose) {
    PrintLevel3(STR_GEN_PARAM_CONFLICT, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments.Count() > 2) {
    PrintLevel3(STR_GEN_TOO_MANY, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = Arguments.Positional(1);
  const CHAR16 *Sections = u"NAME";
  BOOLEAN Brief = TRUE;
  if (Pattern == nullptr && Arguments.Has(u"-?")) {
    Pattern = u"help";
  }
  if (Pattern == nullptr) {
    Pattern = u"*";
  } else {
    Brief = FALSE;
    if (HasSection) {
      Sections = GetOptionValue(Arguments.List, u"-section");
    } else if (Usage) {
      Sections = u"NAME,SYNOPSIS";
    } else if (Verbose) {
      Sections = nullptr;
    } else {
      Sections = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
    }
  }
  if (StriColl(Pattern, u"special") == 0) {
    PrintLevel3(STR_HELP_SC_HEADER);
    PrintLevel3(STR_HELP_SC_DATA);
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = PrintSelectedHelp(Pattern, Sections, Brief);
  if (CompareWide(Pattern, u"*") == 0) {
    PrintLevel3(STR_HELP_COMMAND);
  }
  return Result;
}
