// alias: lists, shows, sets and deletes the shell's aliases.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Sorts the alias command line by its flags and the number of positionals, then lists, shows, sets
// or deletes through the shell protocol. Position 0 is the command itself, so a count of 1 means
// no arguments. Listing splits the protocol's name string and shows each name in turn, while
// setting and deleting share one call whose status is turned into a message and a shell status.
const OptionDefinition kAliasOptions[] = {
    {u"-v", OptionKind::Flag},
    {u"-d", OptionKind::Value},
    {nullptr, OptionKind::Flag},
};

// An unknown name is reported as an invalid parameter. The star marks a volatile alias unless its
// name is a built-in one.
SHELL_STATUS ShowAlias(const CHAR16 *Name) {
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = BoundShellProtocol->GetAlias(Name, &Volatile);
  if (Command == nullptr) {
    PrintLevel3(STR_GEN_PARAM_INV, u"alias", Name);
    return SHELL_INVALID_PARAMETER;
  }
  // Built-in aliases live only in memory but are no volatile definitions of the operator's.
  CHAR16 Marker = Volatile && !IsBuiltInAliasName(Name) ? u'*' : u' ';
  PrintLevel3(STR_ALIAS_OUTPUT, UINTN(Marker), Name, Command);
  return SHELL_SUCCESS;
}

SHELL_STATUS ListAliases() {
  const CHAR16 *Names = BoundShellProtocol->GetAlias(nullptr, nullptr);
  if (Names == nullptr) {
    return SHELL_SUCCESS;
  }
  // The loop below writes zeros over the semicolons, so it needs a copy of its own rather than the
  // protocol's string.
  PoolPointer<CHAR16> Copy(
      static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Names), Names)));
  if (!Copy) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Name = Copy.Get();
  while (*Name != 0) {
    CHAR16 *End = Name;
    while (*End != 0 && *End != u';') {
      ++End;
    }
    // This has to be read before the separator is overwritten, or every name would look like the
    // last.
    BOOLEAN Last = *End == 0;
    *End = 0;
    // Empty pieces are skipped: "a;;b" shows a and b only.
    if (*Name != 0) {
      ShowAlias(Name);
    }
    if (Last) {
      break;
    }
    Name = End + 1;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ChangeAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                         BOOLEAN Volatile) {
  EFI_STATUS Status = BoundShellProtocol->SetAlias(Command, Alias, Replace, Volatile);
  // The two particular codes are tested first because EFI_ERROR is true for them as well.
  if (Status == EFI_ACCESS_DENIED) {
    PrintLevel3(STR_GEN_ERR_AD, u"alias");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    PrintLevel3(STR_GEN_ERR_NOT_FOUND, u"alias", Command);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    PrintLevel3(STR_GEN_ERR_UK, u"alias", Status);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS TooMany() {
  PrintLevel3(STR_GEN_TOO_MANY, u"alias");
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS TooFew() {
  PrintLevel3(STR_GEN_TOO_FEW, u"alias");
  return SHELL_INVALID_PARAMETER;
}

} // namespace

SHELL_STATUS EFIAPI AliasCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"alias", kAliasOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  const CHAR16 *Name = Arguments.Positional(1);
  // The command text, without the double quotes around it.
  PoolPointer<CHAR16> Command;
  if (const CHAR16 *Text = Arguments.Positional(2); Text != nullptr) {
    UINTN Length = CountWideChars(Text);
    // The minimum length keeps a lone quote from counting as both the opening and the closing one.
    BOOLEAN Quoted = Length >= 2 && Text[0] == u'"' && Text[Length - 1] == u'"';
    Command.Reset(static_cast<CHAR16 *>(ObtainZeroedPool((Length + 1) * sizeof(CHAR16))));
    if (!Command) {
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Skip = Quoted ? 1 : 0;
    // For "ls -l" in quotes, Length is 7 and Skip is 1, so 5 characters are copied. The zeroed
    // pool supplies the terminator.
    MoveBytes(Command.Get(), Text + Skip, (Length - 2 * Skip) * sizeof(CHAR16));
  }
  UINTN Count = Arguments.Count();
  BOOLEAN Delete = Arguments.Has(u"-d");
  BOOLEAN Volatile = Arguments.Has(u"-v");
  if (!Delete && !Volatile) {
    switch (Count) {
    case 1:
      return ListAliases();
    case 2:
      return ShowAlias(Name);
    case 3:
      return ChangeAlias(Command.Get(), Name, FALSE, FALSE);
    default:
      return TooMany();
    }
  }
  if (!Delete) {
    if (Count == 3) {
      return ChangeAlias(Command.Get(), Name, FALSE, TRUE);
    }
    return Count < 3 ? TooFew() : TooMany();
  }
  // Deleting takes its name as the value of -d, so any positional is one too many; -v beside it
  // gets the same answer.
  if (Volatile || Count > 1) {
    return TooMany();
  }
  const CHAR16 *Doomed = GetOptionValue(Arguments.List, u"-d");
  if (Doomed == nullptr) {
    return TooFew();
  }
  // A null alias asks the protocol to delete, and the name to delete then goes in the command's
  // place.
  return ChangeAlias(Doomed, nullptr, TRUE, FALSE);
}
