// The command-line option parser every built-in command uses: an option table in, a list of
// parsed options and positional arguments out, and the queries on that list.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

enum class OptionKind : UINT32 {
  Flag = 0,       // the option alone
  Value = 1,      // one value: the next argument
  Positional = 2, // a positional argument (only in parse results)
  Glued = 3,      // the value is the rest of the option's own argument ("-a" matches "-ar")
  TwoValues = 4,  // the next two arguments, joined by one blank
  AllValues = 5,  // every following argument that is not option-like, joined by blanks
  TimeValue = 6,  // one value that may be a signed number with ":" separators
};

// A row of a command's option table; the table ends with a row whose Name is NULL.
struct OptionDefinition {
  const CHAR16 *Name; // with its leading "-"
  OptionKind Kind;
};

// One item of a parse result.
struct ParsedOption {
  ListLink Link;
  CHAR16 *Name;    // the option as typed (kind 3: value included); NULL for a positional
  OptionKind Kind; // the table kind, Positional for positional arguments
  CHAR16 *Value;   // NULL for flags, glued options and options whose value never came
  INT64 Position;  // index of a positional argument (the command name is 0); -1 for options
};

// Parses Argv[0..Argc) against Table into *Result, a pool list (FreeParsedOptions), NULL when
// Argc is 0. Items are linked at the front, so a query finds the last occurrence of an option.
// "-?" and "-b" are flags of every table. EFI_VOLUME_CORRUPTED when an option-like argument is
// not in the table: no list, and *Problem (when given) receives a pool copy of it.
// EFI_OUT_OF_RESOURCES: no list. With AutoPageBreak a "-b" switches page break on.
// AlwaysAllowNumbers lets signed numbers through as values and positionals.
EFI_STATUS ParseArgvAgainstTable(const OptionDefinition *Table, ListLink **Result, CHAR16 **Problem,
                                 BOOLEAN AutoPageBreak, CHAR16 *const *Argv, UINTN Argc,
                                 BOOLEAN AlwaysAllowNumbers);

// ParseArgvAgainstTable over the running command's arguments: those of the bound shell parameters
// protocol, else of the older shell interface (RebindShellInterfaces binds them). EFI_UNSUPPORTED
// when neither is bound.
EFI_STATUS ParseArgumentsAgainstTable(const OptionDefinition *Table, ListLink **Result,
                                      CHAR16 **Problem, BOOLEAN AutoPageBreak,
                                      BOOLEAN AlwaysAllowNumbers);

// TRUE when the list holds the option Name (compared without case; a glued option matches by
// prefix).
BOOLEAN HasOption(const ListLink *List, const CHAR16 *Name);

// The value of the option Name (a glued option: the rest of its argument), owned by the list;
// NULL when absent or without value.
const CHAR16 *GetOptionValue(const ListLink *List, const CHAR16 *Name);

// The positional argument at Index (0 is the command name), owned by the list; NULL when absent.
const CHAR16 *GetPositionalArgument(const ListLink *List, UINTN Index);

// The number of positional arguments, the command name included; 0 for a NULL list.
UINTN CountPositionalArguments(const ListLink *List);

// EFI_DEVICE_ERROR when two options carry names equal under a case-sensitive comparison;
// *Duplicate (when given) then receives a pool copy of that name. EFI_SUCCESS otherwise.
EFI_STATUS FindDuplicateOption(const ListLink *List, CHAR16 **Duplicate);

// Frees every item and the head; NULL is ignored.
void FreeParsedOptions(ListLink *List);

// TRUE when Argument starts with "-", "+" or "/", except, with AlwaysAllowNumbers, a sign
// followed by a number.
BOOLEAN IsOptionLike(const CHAR16 *Argument, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);
