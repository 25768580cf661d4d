// attrib: shows or changes the archive, system, hidden and read-only attributes.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Lists the attributes of the files matching each pattern, or changes them when at least one + or
// - option is given. AttribCommand gathers the options into an Add and a Remove mask by way of a
// table of these rows, then calls ShowAttributes or ChangeAttributes once per pattern. Both open
// the matches into a guarded list, walk it and hand their result to CloseAttribList, whose own
// failure replaces it.
struct AttributeFlag {
  const CHAR16 *Add;
  const CHAR16 *Remove;
  UINT64 Bit;
};

// A new attribute needs a row here and its two options in AttribCommand's Table.
constexpr AttributeFlag kFlags[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

bool IsDotEntry(const CHAR16 *Name) {
  return CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0;
}

// A clear bit gives a space, so the letters keep their columns.
UINTN Letter(UINT64 Attribute, UINT64 Bit, CHAR16 Shown) {
  return (Attribute & Bit) != 0 ? Shown : u' ';
}

// Opens the matches of Pattern into List; SHELL_NOT_FOUND after saying so when there are none.
SHELL_STATUS OpenAttribList(const CHAR16 *Pattern, FileListGuard &List) {
  // Success with no list is treated like an error: nothing matched.
  if (EFI_ERROR(OpenFilesByPattern(Pattern, EFI_FILE_MODE_READ, List.Slot())) || !List) {
    PrintLevel2(STR_GEN_FILE_OPEN_FAIL, u"attrib", Pattern);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Frees List: Result, or SHELL_NOT_FOUND after saying so when freeing fails.
SHELL_STATUS CloseAttribList(const CHAR16 *Pattern, FileListGuard &List, SHELL_STATUS Result) {
  if (EFI_ERROR(List.Close())) {
    PrintLevel2(STR_GEN_FILE_CLOSE_FAIL, u"attrib", Pattern);
    return SHELL_NOT_FOUND;
  }
  return Result;
}

// Shows the attributes of every match of Pattern.
SHELL_STATUS ShowAttributes(const CHAR16 *Pattern) {
  FileListGuard List;
  SHELL_STATUS Result = OpenAttribList(Pattern, List);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List.Get())) {
    if (IsExecutionBreakRequested()) {
      // Leaves the loop and not the function, so the list is still closed.
      Result = SHELL_ABORTED;
      break;
    }
    // An entry without Info is listed with blank attributes.
    UINT64 A = Entry.Info != nullptr ? Entry.Info->Attribute : 0;
    PrintLevel2(STR_ATTRIB_OUTPUT_LINE, Letter(A, EFI_FILE_DIRECTORY, u'D'),
                Letter(A, EFI_FILE_ARCHIVE, u'A'), Letter(A, EFI_FILE_SYSTEM, u'S'),
                Letter(A, EFI_FILE_HIDDEN, u'H'), Letter(A, EFI_FILE_READ_ONLY, u'R'),
                Entry.FileName);
  }
  return CloseAttribList(Pattern, List, Result);
}

// Sets Add and clears Remove on every match of Pattern but "." and "..".
SHELL_STATUS ChangeAttributes(const CHAR16 *Pattern, UINT64 Add, UINT64 Remove) {
  FileListGuard List;
  SHELL_STATUS Result = OpenAttribList(Pattern, List);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List.Get())) {
    if (IsDotEntry(Entry.FileName)) {
      continue;
    }
    // Read from the handle for each file, so that the writes below send back its other fields
    // along with the changed attributes.
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Entry.Handle));
    EFI_STATUS Status = Info ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    // A read-only file takes no other change until that bit is cleared.
    if (Info && (Remove & EFI_FILE_READ_ONLY) != 0) {
      // With -r +h on a file at 0x21 (archive and read-only), this first write stores 0x20 and the
      // second 0x22.
      Info.Get()->Attribute &= ~EFI_FILE_READ_ONLY;
      Status = SetFileInfoViaShell(Entry.Handle, Info.Get());
    }
    if (!EFI_ERROR(Status)) {
      Info.Get()->Attribute = (Info.Get()->Attribute & ~Remove) | Add;
      Status = SetFileInfoViaShell(Entry.Handle, Info.Get());
    }
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_GEN_FILE_AD, u"attrib", Pattern);
      // The walk goes on after a failure, and a later success does not clear this result.
      Result = SHELL_ACCESS_DENIED;
    }
  }
  return CloseAttribList(Pattern, List, Result);
}

} // namespace

SHELL_STATUS EFIAPI AttribCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"+a", OptionKind::Flag}, {u"+s", OptionKind::Flag}, {u"+h", OptionKind::Flag},
      {u"+r", OptionKind::Flag}, {u"-a", OptionKind::Flag}, {u"-s", OptionKind::Flag},
      {u"-h", OptionKind::Flag}, {u"-r", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"attrib", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (HasOption(Arguments.List, u"-?")) {
    return SHELL_SUCCESS;
  }
  UINT64 Add = 0;
  UINT64 Remove = 0;
  for (const AttributeFlag &Flag : kFlags) {
    Add |= HasOption(Arguments.List, Flag.Add) ? Flag.Bit : 0;
    Remove |= HasOption(Arguments.List, Flag.Remove) ? Flag.Bit : 0;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Add == 0 && Remove == 0) {
    // The count includes the command name at index 0, so below 2 means that no pattern was given.
    if (Count < 2) {
      return ShowAttributes(u"*");
    }
    for (UINTN Index = 1; Index < Count; ++Index) {
      SHELL_STATUS Status = ShowAttributes(GetPositionalArgument(Arguments.List, Index));
      // The last failing pattern decides the status.
      Result = Status != SHELL_SUCCESS ? Status : Result;
    }
    return Result;
  }
  // The masks overlap when one attribute is both added and removed, as in +a -a.
  if ((Add & Remove) != 0) {
    PrintLevel2(STR_GEN_PARAM_CONFLICT, u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  // Unlike showing, a change has no default pattern.
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Index < Count; ++Index) {
    SHELL_STATUS Status =
        ChangeAttributes(GetPositionalArgument(Arguments.List, Index), Add, Remove);
    Result = Status != SHELL_SUCCESS ? Status : Result;
  }
  return Result;
}
