// parse: prints one field of one kind of standard-format record, read from a file or from
// standard input.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "shell/core/support/options/NumberSyntax.h"

namespace {

constexpr UINTN kEveryInstance = ~UINTN(0);
constexpr CHAR16 kHeaderPrefix[] = u"ShellCommand,";
// Fields are found by the comma that opens the next quoted field.
constexpr CHAR16 kFieldStart[] = u",\"";

bool StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  return CompareWideCount(Text, Prefix, CountWideChars(Prefix)) == 0;
}

// TRUE when standard input holds data: one UCS-2 character can be read from it (the position is
// restored afterwards).
BOOLEAN IsStandardInputReadable() {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(BoundShellProtocol->OpenFileByName(u">i", &Handle, EFI_FILE_MODE_READ))) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(BoundShellProtocol->GetFilePosition(Handle, &Position))) {
    return FALSE;
  }
  CHAR16 Probe = 0;
  UINTN Size = sizeof(Probe);
  EFI_STATUS Status = BoundShellProtocol->ReadFile(Handle, &Size, &Probe);
  if (EFI_ERROR(Status) || Size != sizeof(Probe)) {
    return FALSE;
  }
  BoundShellProtocol->SetFilePosition(Handle, Position);
  return TRUE;
}

// A pool copy of Text where "^^" stands for '^' and "^\"" for '"'; any other caret stays. NULL
// when memory runs out.
CHAR16 *UnescapeSfoField(const CHAR16 *Text) {
  auto *Copy = static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Text), Text));
  if (Copy == nullptr) {
    return nullptr;
  }
  CHAR16 *To = Copy;
  for (const CHAR16 *From = Copy; *From != 0; ++From) {
    if (*From == u'^' && (From[1] == u'^' || From[1] == u'"')) {
      ++From;
    }
    *To++ = *From;
  }
  *To = 0;
  return Copy;
}

// Prints field Column (1 is the table name) of Line. A column one beyond the last field prints
// the missing-argument message and sets *Result; a column further beyond prints nothing.
void PrintRecordField(CHAR16 *Line, UINTN Column, SHELL_STATUS *Result) {
  if (Column == 0) {
    return;
  }
  CHAR16 *Field = Line;
  for (UINTN Step = 1; Step < Column; ++Step) {
    CHAR16 *Next = FindWideSubstring(Field, kFieldStart);
    if (Next == nullptr) {
      if (Step == Column - 1) {
        PrintLevel2(STR_PARSE_NO_COLUMN, u"parse");
        *Result = SHELL_INVALID_PARAMETER;
      }
      return;
    }
    Field = Next + 1;
  }
  CHAR16 *End = FindWideSubstring(Field, kFieldStart);
  if (End != nullptr) {
    *End = 0;
  }
  while (*Field == u' ') {
    ++Field;
  }
  if (*Field == u'"') {
    ++Field;
  }
  UINTN Length = CountWideChars(Field);
  if (Length > 0 && Field[Length - 1] == u'"') {
    Field[Length - 1] = 0;
  }
  PoolPointer<CHAR16> Text(UnescapeSfoField(Field));
  if (!Text) {
    *Result = SHELL_OUT_OF_RESOURCES;
    return;
  }
  PrintLevel2(STR_GEN_TEXT_LINE, Text.Get());
}

// Prints field Column of instance TableInstance (every instance for all ones) of table TableName
// among the records after header CommandInstance (before the first header for 0).
SHELL_STATUS ParseSfoFile(const CHAR16 *FileName, const CHAR16 *TableName, UINTN Column,
                          UINTN TableInstance, UINTN CommandInstance, BOOLEAN FromStandardInput) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(BoundShellProtocol->OpenFileByName(FileName, &File, EFI_FILE_MODE_READ))) {
    PrintLevel2(STR_GEN_FILE_OPEN_FAIL, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  // A named file is closed when the parse ends; standard input stays open, since it belongs to
  // the command line.
  ShellFileGuard Owned(FromStandardInput ? nullptr : File);
  if (!FromStandardInput) {
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File));
    if (Info && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      PrintLevel2(STR_PARSE_NOT_FILE, u"parse", FileName);
      return SHELL_NOT_FOUND;
    }
  }
  // The header that starts the requested output is itself the first record searched, so the
  // ShellCommand table can be read like any other.
  BOOLEAN Ascii = FALSE;
  PoolPointer<CHAR16> Line;
  for (UINTN Headers = 0; Headers < CommandInstance;) {
    Line.Reset(ReadFileLine(File, &Ascii));
    if (!Line) {
      return SHELL_SUCCESS;
    }
    if (Line.Get()[0] == 0) {
      if (FromStandardInput) {
        return SHELL_SUCCESS;
      }
      continue;
    }
    if (StartsWith(Line.Get(), kHeaderPrefix)) {
      ++Headers;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Instance = 0;
  for (bool Header = Line.Get() != nullptr;; Header = false) {
    if (!Header) {
      Line.Reset(ReadFileLine(File, &Ascii));
      if (!Line || Line.Get()[0] == 0 || StartsWith(Line.Get(), kHeaderPrefix)) {
        break;
      }
    }
    if (!StartsWith(Line.Get(), TableName)) {
      continue;
    }
    ++Instance;
    if (TableInstance == kEveryInstance || Instance == TableInstance) {
      PrintRecordField(Line.Get(), Column, &Result);
    }
  }
  return Result;
}

// Reads the number of option Name into *Value when the option is given; FALSE when it came
// without a value.
bool ReadInstanceOption(const ListLink *List, const CHAR16 *Name, UINTN *Value) {
  if (!HasOption(List, Name)) {
    return true;
  }
  const CHAR16 *Text = GetOptionValue(List, Name);
  if (Text == nullptr) {
    return false;
  }
  *Value = TextToUintn(Text);
  return true;
}

} // namespace

SHELL_STATUS EFIAPI ParseCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-i", OptionKind::Value}, {u"-s", OptionKind::Value}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"parse", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  BOOLEAN FromStandardInput = IsStandardInputReadable();
  // Positionals after the command name: the file (unless standard input), table and column.
  UINTN Wanted = FromStandardInput ? 2 : 3;
  UINTN Count = CountPositionalArguments(Arguments.List);
  UINTN Given = Count > 0 ? Count - 1 : 0;
  if (Given < Wanted) {
    PrintLevel2(STR_GEN_TOO_FEW, u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  if (Given > Wanted) {
    PrintLevel2(STR_GEN_TOO_MANY, u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN First = FromStandardInput ? 0 : 1;
  const CHAR16 *FileName = FromStandardInput ? u">i" : GetPositionalArgument(Arguments.List, 1);
  const CHAR16 *TableName = GetPositionalArgument(Arguments.List, First + 1);
  const CHAR16 *ColumnText = GetPositionalArgument(Arguments.List, First + 2);
  UINTN TableInstance = kEveryInstance;
  UINTN CommandInstance = 1;
  if (!ReadInstanceOption(Arguments.List, u"-i", &TableInstance) ||
      !ReadInstanceOption(Arguments.List, u"-s", &CommandInstance) || FileName == nullptr ||
      TableName == nullptr || ColumnText == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  return ParseSfoFile(FileName, TableName, TextToUintn(ColumnText), TableInstance, CommandInstance,
                      FromStandardInput);
}
