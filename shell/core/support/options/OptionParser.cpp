// The command-line option parser and the queries on its result list.
#include "shell/core/support/options/OptionParser.h"

#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/options/NumberSyntax.h"

#include <stddef.h>

namespace {

// TRUE when the first CountWideChars(Prefix) characters of Text equal Prefix: exactly, or else
// without case on a copy of that many characters.
bool MatchesPrefix(const CHAR16 *Text, const CHAR16 *Prefix) {
  UINTN Count = CountWideChars(Prefix);
  // The exact comparison comes first and spares the allocation below.
  if (CompareWideCount(Text, Prefix, Count) == 0) {
    return true;
  }
  // A Text shorter than Prefix cannot match, and the copy below needs Count characters to read.
  if (CountWideCharsBounded(Text, Count) < Count) {
    return false;
  }
  // The extra zeroed character terminates the copy, which StriColl needs to compare the head
  // alone. A failed allocation counts as no match.
  PoolPointer<CHAR16> Head(ObtainZeroedPool((Count + 1) * sizeof(CHAR16)));
  if (!Head) {
    return false;
  }
  MoveBytes(Head.Get(), Text, Count * sizeof(CHAR16));
  return StriColl(Head.Get(), Prefix) == 0;
}

// The kind of the table row that Argument names; FALSE when it names none.
bool FindTableOption(const OptionDefinition *Table, const CHAR16 *Argument, OptionKind *Kind) {
  // These two are compared with case and before the table, so a row of the same name cannot give
  // them another kind.
  if (CompareWide(Argument, u"-?") == 0 || CompareWide(Argument, u"-b") == 0) {
    *Kind = OptionKind::Flag;
    return true;
  }
  // The first matching row decides, so row order matters once a glued row is present: "-a" placed
  // ahead of "-all" takes "-all" as its own argument.
  for (const OptionDefinition *Row = Table; Row != nullptr && Row->Name != nullptr; ++Row) {
    bool Match = Row->Kind == OptionKind::Glued ? MatchesPrefix(Argument, Row->Name)
                                                : StriColl(Argument, Row->Name) == 0;
    if (Match) {
      *Kind = Row->Kind;
      return true;
    }
  }
  return false;
}

// Appends Text to Option's value after one blank (the first value is a plain copy).
bool AppendValue(ParsedOption *Option, const CHAR16 *Text) {
  if (Option->Value == nullptr) {
    Option->Value = CopyTextIntoPool(Text);
    return Option->Value != nullptr;
  }
  UINTN Old = CountWideChars(Option->Value);
  UINTN Added = CountWideChars(Text);
  // Room for both texts, the blank and the terminator: joining "a" and "b" takes 1 + 1 + 1 + 1 = 4
  // characters.
  auto *Joined = static_cast<CHAR16 *>(ObtainPool((Old + 1 + Added + 1) * sizeof(CHAR16)));
  if (Joined == nullptr) {
    return false;
  }
  MoveBytes(Joined, Option->Value, Old * sizeof(CHAR16));
  Joined[Old] = u' ';
  // The extra character copied is Text's terminator, which ends the joined value.
  MoveBytes(Joined + Old + 1, Text, (Added + 1) * sizeof(CHAR16));
  // The old value is released after it has been copied; on a failed allocation above, the option
  // still owns it unchanged.
  ReleasePool(Option->Value);
  Option->Value = Joined;
  return true;
}

// Releases an option together with the name and value copies it owns. The option must not be
// linked in a list any more. NULL is accepted because the parser's failure path passes Pending
// whether or not an option is waiting.
void FreeOption(ParsedOption *Option) {
  if (Option == nullptr) {
    return;
  }
  ReleasePool(Option->Name);
  ReleasePool(Option->Value);
  ReleasePool(Option);
}

// Builds an unlinked option holding its own copies of Name and Value, so the result does not
// depend on the argument vector staying alive. The zeroed block leaves a text that was not given
// as NULL, and lets FreeOption clean up when one of the copies fails.
ParsedOption *NewOption(const CHAR16 *Name, OptionKind Kind, const CHAR16 *Value, INT64 Position) {
  auto *Option = static_cast<ParsedOption *>(ObtainZeroedPool(sizeof(ParsedOption)));
  if (Option == nullptr) {
    return nullptr;
  }
  Option->Kind = Kind;
  Option->Position = Position;
  if ((Name != nullptr && (Option->Name = CopyTextIntoPool(Name)) == nullptr) ||
      (Value != nullptr && (Option->Value = CopyTextIntoPool(Value)) == nullptr)) {
    FreeOption(Option);
    return nullptr;
  }
  return Option;
}

// Walks the option nodes (positionals skipped) for the first one that Name selects.
const ParsedOption *FindOption(const ListLink *List, const CHAR16 *Name) {
  if (List == nullptr || Name == nullptr) {
    return nullptr;
  }
  for (const ParsedOption &Option : ListRange<ParsedOption, &ParsedOption::Link>(List)) {
    if (Option.Name == nullptr) {
      continue;
    }
    // For a glued option the stored name is the whole argument, so the roles are text "-ar" and
    // prefix "-a".
    bool Match = Option.Kind == OptionKind::Glued ? MatchesPrefix(Option.Name, Name)
                                                  : StriColl(Option.Name, Name) == 0;
    if (Match) {
      return &Option;
    }
  }
  return nullptr;
}

} // namespace

BOOLEAN IsOptionLike(const CHAR16 *Argument, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  if (Argument == nullptr) {
    return FALSE;
  }
  CHAR16 First = Argument[0];
  if (First != u'-' && First != u'+' && First != u'/') {
    return FALSE;
  }
  // The number is judged after the sign, as decimal unless it has a "0x" prefix: "-5" and "-0x1F"
  // are numbers, "-1F" stays option-like. A lone "-" leaves an empty text and stays option-like
  // too.
  if (AlwaysAllowNumbers && First != u'/' &&
      IsNumberSyntax(Argument + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return TRUE;
}

void FreeParsedOptions(ListLink *List) {
  if (List == nullptr) {
    return;
  }
  // Frees the items before the head, which is a pool block of its own.
  DrainList<ParsedOption, &ParsedOption::Link>(List, FreeOption);
  ReleasePool(List);
}

EFI_STATUS ParseArgvAgainstTable(const OptionDefinition *Table, ListLink **Result, CHAR16 **Problem,
                                 BOOLEAN AutoPageBreak, CHAR16 *const *Argv, UINTN Argc,
                                 BOOLEAN AlwaysAllowNumbers) {
  if (Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = nullptr;
  if (Argc == 0 || Argv == nullptr) {
    return EFI_SUCCESS;
  }
  auto *List = static_cast<ListLink *>(ObtainPool(sizeof(ListLink)));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MakeEmptyList(List);

  // The option still collecting values. It is not in List yet, so a failure has to free it
  // separately from the list.
  ParsedOption *Pending = nullptr;
  UINTN Wanted = 0; // values Pending still takes; kAll for an AllValues option
  constexpr UINTN kAll = ~UINTN(0);
  INT64 Position = 0;
  auto LinkPending = [&] {
    if (Pending != nullptr) {
      LinkAtFront(List, &Pending->Link);
      Pending = nullptr;
      Wanted = 0;
    }
  };
  auto Fail = [&](EFI_STATUS Status) {
    FreeOption(Pending);
    FreeParsedOptions(List);
    return Status;
  };

  for (UINTN Index = 0; Index < Argc; ++Index) {
    const CHAR16 *Argument = Argv[Index];
    if (Argument == nullptr) {
      continue;
    }
    OptionKind Kind;
    // Table options are looked up before values are handed out, so in "-n -f" the "-f" is an
    // option and "-n" ends up without a value.
    if (FindTableOption(Table, Argument, &Kind)) {
      // Links the waiting option before the new one, which keeps the list in command-line order,
      // newest first.
      LinkPending();
      ParsedOption *Option = NewOption(Argument, Kind, nullptr, -1);
      if (Option == nullptr) {
        return Fail(EFI_OUT_OF_RESOURCES);
      }
      switch (Kind) {
      case OptionKind::Value:
      case OptionKind::TimeValue:
        Wanted = 1;
        break;
      case OptionKind::TwoValues:
        Wanted = 2;
        break;
      case OptionKind::AllValues:
        Wanted = kAll;
        break;
      // Flag and Glued take no further argument, so they are linked at once.
      default:
        Wanted = 0;
        break;
      }
      if (Wanted == 0) {
        LinkAtFront(List, &Option->Link);
      } else {
        Pending = Option;
      }
      continue;
    }
    // Table options never get here. An argument that looks like an option is not taken as a value
    // and falls through to the refusal below; colons are tolerated in a signed number just for a
    // TimeValue option.
    if (Pending != nullptr &&
        !IsOptionLike(Argument, AlwaysAllowNumbers, Pending->Kind == OptionKind::TimeValue)) {
      if (!AppendValue(Pending, Argument)) {
        return Fail(EFI_OUT_OF_RESOURCES);
      }
      // kAll is never counted down, so such an option collects until a table option or the end of
      // the arguments. TwoValues goes 2, 1, 0 and is linked after its second value, leaving a
      // third argument to become positional.
      if (Wanted != kAll && --Wanted == 0) {
        LinkPending();
      }
      continue;
    }
    // An option still waiting cannot get past this test: what was option-like with colons
    // tolerated is also option-like without. Positionals are therefore never linked ahead of an
    // earlier option.
    if (IsOptionLike(Argument, AlwaysAllowNumbers, FALSE)) {
      if (Problem != nullptr) {
        *Problem = CopyTextIntoPool(Argument);
      }
      return Fail(EFI_VOLUME_CORRUPTED);
    }
    const CHAR16 *Text = Argument;
    // A caret shields a positional that would look like an option: "^-x" is stored as "-x", while
    // "^a" keeps its caret.
    if (Text[0] == u'^' && (Text[1] == u'-' || Text[1] == u'+' || Text[1] == u'/')) {
      ++Text;
    }
    // Position advances for positionals alone, so options in between leave no gaps in the
    // numbering.
    ParsedOption *Positional = NewOption(nullptr, OptionKind::Positional, Text, Position++);
    if (Positional == nullptr) {
      return Fail(EFI_OUT_OF_RESOURCES);
    }
    LinkAtFront(List, &Positional->Link);
  }
  // An option still waiting for values at the end is kept with what it has, possibly no value at
  // all.
  LinkPending();

  // Runs after the whole vector has parsed, so a refused command line does not switch page break
  // on.
  if (AutoPageBreak && HasOption(List, u"-b")) {
    SetPageBreakViaShell(TRUE);
  }
  *Result = List;
  return EFI_SUCCESS;
}

EFI_STATUS ParseArgumentsAgainstTable(const OptionDefinition *Table, ListLink **Result,
                                      CHAR16 **Problem, BOOLEAN AutoPageBreak,
                                      BOOLEAN AlwaysAllowNumbers) {
  if (BoundShellParameters != nullptr) {
    return ParseArgvAgainstTable(Table, Result, Problem, AutoPageBreak, BoundShellParameters->Argv,
                                 BoundShellParameters->Argc, AlwaysAllowNumbers);
  }
  if (BoundShellInterface != nullptr) {
    return ParseArgvAgainstTable(Table, Result, Problem, AutoPageBreak, BoundShellInterface->Argv,
                                 BoundShellInterface->Argc, AlwaysAllowNumbers);
  }
  // *Result is left untouched on this path, unlike in ParseArgvAgainstTable, which clears it
  // first.
  return EFI_UNSUPPORTED;
}

BOOLEAN HasOption(const ListLink *List, const CHAR16 *Name) {
  // An option whose value never came still counts as present.
  return FindOption(List, Name) != nullptr;
}

const CHAR16 *GetOptionValue(const ListLink *List, const CHAR16 *Name) {
  const ParsedOption *Option = FindOption(List, Name);
  if (Option == nullptr) {
    return nullptr;
  }
  if (Option->Kind == OptionKind::Glued) {
    // Points into the stored argument: "-aXY" asked for as "-a" gives "XY", and a bare "-a" gives
    // an empty text rather than NULL.
    return Option->Name + CountWideChars(Name);
  }
  return Option->Value;
}

const CHAR16 *GetPositionalArgument(const ListLink *List, UINTN Index) {
  if (List == nullptr) {
    return nullptr;
  }
  for (const ParsedOption &Option : ListRange<ParsedOption, &ParsedOption::Link>(List)) {
    // Each positional has its own Position, so the newest-first order of the walk does not affect
    // the result.
    if (Option.Name == nullptr && Option.Position == INT64(Index)) {
      return Option.Value;
    }
  }
  return nullptr;
}

UINTN CountPositionalArguments(const ListLink *List) {
  if (List == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (const ParsedOption &Option : ListRange<ParsedOption, &ParsedOption::Link>(List)) {
    Count += Option.Name == nullptr ? 1 : 0;
  }
  return Count;
}

EFI_STATUS FindDuplicateOption(const ListLink *List, CHAR16 **Duplicate) {
  if (List == nullptr) {
    return EFI_SUCCESS;
  }
  using Options = ListRange<ParsedOption, &ParsedOption::Link>;
  for (const ParsedOption &Option : Options(List)) {
    if (Option.Name == nullptr) {
      continue;
    }
    // Each pair once: only the options after this one.
    BOOLEAN After = FALSE;
    for (const ParsedOption &Other : Options(List)) {
      if (&Other == &Option) {
        After = TRUE;
      } else if (After && Other.Name != nullptr && CompareWide(Option.Name, Other.Name) == 0) {
        if (Duplicate != nullptr) {
          *Duplicate = CopyTextIntoPool(Option.Name);
        }
        return EFI_DEVICE_ERROR;
      }
    }
  }
  return EFI_SUCCESS;
}
