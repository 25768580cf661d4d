// The command registry: the sorted table of built-in commands every command set registers with,
// the built-in alias pairs and the registered profiles, and the lookup and dispatch of commands
// by name (dynamic commands of other images included).
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The shell's support level (3, "Interactive"): commands asking for more are not registered.
inline constexpr UINT32 kShellSupportLevel = 3;

using CommandHandler = SHELL_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable);
using ManNameGetter = const CHAR16 *(EFIAPI *)();

struct CommandEntry {
  ListLink Link;
  CHAR16 *Name;
  ManNameGetter GetManName;
  CommandHandler Handler;
  BOOLEAN CanAffectLastError;
  EFI_HII_HANDLE HiiHandle;
  UINT16 HelpStringId; // 0 when none
};
static_assert(sizeof(CommandEntry) == 64);

struct BuiltInAliasPair {
  ListLink Link;
  CHAR16 *CommandText;
  CHAR16 *Alias;
};
static_assert(sizeof(BuiltInAliasPair) == 32);

// Registers Name. EFI_UNSUPPORTED when MinSupportLevel exceeds the shell's, EFI_ALREADY_STARTED
// when the name is taken (a built-in or a dynamic command, in any case), EFI_OUT_OF_RESOURCES
// with nothing left behind. A non-empty Profile joins the profile list once.
EFI_STATUS AddCommandToRegistry(const CHAR16 *Name, CommandHandler Handler,
                                ManNameGetter GetManName, UINT32 MinSupportLevel,
                                const CHAR16 *Profile, BOOLEAN CanAffectLastError,
                                EFI_HII_HANDLE HiiHandle, UINT16 HelpStringId);

// Name matches a registered command (IsRegisteredCommandName) or a dynamic command
// (IsDynamicCommandName), compared without case.
BOOLEAN IsCommandNameKnown(const CHAR16 *Name);
BOOLEAN IsRegisteredCommandName(const CHAR16 *Name);
BOOLEAN IsDynamicCommandName(const CHAR16 *Name);

// The first dynamic command named Name (without case) in handle order; NULL when there is none.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *FindDynamicCommand(const CHAR16 *Name);

// Runs the command Name with the arguments already set up in the shell parameters protocol:
// *Result receives its status and *CanAffectLastError (built-ins only) its flag.
// EFI_NOT_FOUND when no command has that name.
EFI_STATUS RunRegisteredCommand(const CHAR16 *Name, SHELL_STATUS *Result,
                                BOOLEAN *CanAffectLastError);

// Help text of Name (pool, the caller frees it): the registered command's HII string, else the
// dynamic command's own help; NULL when there is none.
CHAR16 *GetCommandHelpText(const CHAR16 *Name);

// Base name of the manual file of the registered command Name; NULL for unknown names.
const CHAR16 *GetCommandManFileName(const CHAR16 *Name);

// The command list, the profile list (";"-led and -separated, NULL while empty) and the alias
// pair list, all owned by the registry.
const ListLink *GetCommandRegistryHead();
const CHAR16 *GetProfileList();
const ListLink *GetBuiltInAliasList();

// Adds a built-in alias pair, kept sorted by alias. EFI_OUT_OF_RESOURCES when memory runs out.
EFI_STATUS AddBuiltInAlias(const CHAR16 *CommandText, const CHAR16 *Alias);

// TRUE when Name equals (without case) the command text or the alias of a built-in pair.
BOOLEAN IsBuiltInAliasName(const CHAR16 *Name);

// Library constructor: empty lists, echo on, no exit request, and the collation bound
// (EFI_DEVICE_ERROR when the system has none). The destructor frees everything it holds.
EFI_STATUS EFIAPI CommandRegistryConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI CommandRegistryDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
