// dmpstore: lists, deletes, saves and restores UEFI variables selected by a name pattern and a
// vendor GUID. The store is enumerated whole before any variable is touched, so that deleting
// does not disturb the enumeration, and the variables are then handled from the last enumerated
// to the first. A dump file is read and checked whole before any variable is set from it.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/debug/VariableDumpFile.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

// Works on UEFI variables chosen by name pattern and GUID: it prints them, deletes them, writes
// them to a dump file or sets them from one. DmpStoreCommand turns the options into a Request,
// opens the dump file when one is needed and passes both to RunVariableOperation. From there a
// load goes through ApplyVariableDumpFile, while the other operations go through
// WalkVariableStore, which collects the names first and hands each match to ProcessVariable. Both
// paths report through a Found flag whether anything matched, and this decides between the
// operation's own result and a "none found" message.
const OptionDefinition kDmpStoreOptions[] = {
    {u"-d", OptionKind::Flag},   {u"-l", OptionKind::Value},    {u"-s", OptionKind::Value},
    {u"-all", OptionKind::Flag}, {u"-guid", OptionKind::Value}, {u"-sfo", OptionKind::Flag},
    {nullptr, OptionKind::Flag},
};

enum class Operation { Display, Delete, Save, Load };

// What one run of the command works on. The pointers and the file handle are borrowed from
// DmpStoreCommand, whose locals outlive the run.
struct Request {
  const CHAR16 *Pattern = nullptr;
  const EFI_GUID *Guid = nullptr;
  Operation Kind = Operation::Display;
  SHELL_FILE_HANDLE File = nullptr;
  BOOLEAN Sfo = FALSE;

  // A null Pattern or Guid places no restriction, so a Request with both null selects every
  // variable.
  BOOLEAN Selects(const CHAR16 *Name, const EFI_GUID *VendorGuid) const {
    return (Pattern == nullptr || MetaiMatch(Name, Pattern)) &&
           (Guid == nullptr || IsSameGuid(Guid, VendorGuid));
  }
};

// The attribute text: "+NV", "+RT+BS" or "+BS", "+HR", "+AW", "+AT" joined, the first '+'
// dropped; "Invalid" when no bit adds text.
struct AttributeText {
  // The longest text, "+NV+RT+BS+HR+AW+AT", takes 18 characters, and the zero fill supplies the
  // terminator because Add copies none.
  CHAR16 Text[24] = {};

  explicit AttributeText(UINT32 Attributes) {
    UINTN At = 0;
    auto Add = [&](const CHAR16 *Part) {
      while (*Part != u'\0') {
        Text[At++] = *Part++;
      }
    };
    if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      Add(u"+NV");
    }
    // Runtime access is tested first and prints both parts, so the boot service bit matters only
    // without it. Attributes 0x7 build "+NV+RT+BS", which Get returns as "NV+RT+BS".
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
      Add(u"+RT+BS");
    } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
      Add(u"+BS");
    }
    if ((Attributes & 0x08) != 0) {
      Add(u"+HR");
    }
    if ((Attributes & 0x10) != 0) {
      Add(u"+AW");
    }
    if ((Attributes & 0x20) != 0) {
      Add(u"+AT");
    }
    if (At == 0) {
      Add(u"+Invalid");
    }
  }
  // Skips the leading '+'. The constructor adds at least one part, so there is one to skip.
  const CHAR16 *Get() const { return Text + 1; }
};

// Data as two lower-case hexadecimal digits per byte, in a new pool string; NULL without memory.
CHAR16 *FormatBytesAsHex(const UINT8 *Data, UINTN Size) {
  static constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  // Two digits per byte and a terminator: 3 bytes need 7 characters. Size 0 gives an empty string,
  // not NULL, and the caller frees the result.
  auto *Out = static_cast<CHAR16 *>(ObtainPool((2 * Size + 1) * sizeof(CHAR16)));
  if (Out == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Size; ++Index) {
    // The high half of the byte comes first, so 0xA5 becomes "a5".
    Out[2 * Index] = kDigits[Data[Index] >> 4];
    Out[2 * Index + 1] = kDigits[Data[Index] & 0xF];
  }
  Out[2 * Size] = u'\0';
  return Out;
}

struct GuidText {
  CHAR16 Text[40] = {};
  // A GUID in text form has 36 characters, so it fits with its terminator. The size is passed in
  // bytes, not characters.
  explicit GuidText(const EFI_GUID *Guid) { FormatToBuffer(Text, sizeof(Text), u"%g", Guid); }
};

// Prints one row of the -sfo output. Callers pass empty strings for columns that have no value, so
// that the row keeps its five columns.
void PrintSfoRecord(const CHAR16 *Name, const CHAR16 *Guid, const CHAR16 *Attributes,
                    const CHAR16 *Size, const CHAR16 *Data) {
  PrintDebug1(STR_DMPSTORE_SFO_RECORD, Name, Guid, Attributes, Size, Data);
}

// One variable the enumeration found, its name behind the record.
struct FoundVariable {
  ListLink Link;
  EFI_GUID Guid;
  // The name begins at the first byte after the record, which holds only because FoundList::Add
  // allocates both as one block. One ReleasePool therefore frees both.
  CHAR16 *Name() { return reinterpret_cast<CHAR16 *>(this + 1); }
};

// Owns the collected variables in enumeration order and frees them when it goes out of scope.
// Copying is ruled out because two lists would free the same entries, and the entries link back to
// the address of this Head.
class FoundList {
public:
  FoundList() { MakeEmptyList(&Head); }
  ~FoundList() {
    DrainList<FoundVariable, &FoundVariable::Link>(
        &Head, [](FoundVariable *Entry) { ReleasePool(Entry); });
  }
  FoundList(const FoundList &) = delete;
  FoundList &operator=(const FoundList &) = delete;

  // Copies the name, since the enumeration reuses its buffer for the next one. FALSE means there
  // was no memory, and the list is then unchanged.
  BOOLEAN Add(const CHAR16 *Name, const EFI_GUID &Guid) {
    UINTN NameSize = MeasureWideString(Name);
    auto *Entry = static_cast<FoundVariable *>(ObtainPool(sizeof(FoundVariable) + NameSize));
    if (Entry == nullptr) {
      return FALSE;
    }
    Entry->Guid = Guid;
    MoveBytes(Entry->Name(), Name, NameSize);
    LinkAtBack(&Head, &Entry->Link);
    return TRUE;
  }
  ListLink Head;
};

// Enumerates every variable onto Found; the enumeration's final status (EFI_NOT_FOUND at a
// normal end, EFI_ABORTED on a break request).
EFI_STATUS EnumerateVariables(FoundList &Found) {
  // Room for the terminator alone: an empty name is what makes GetNextVariableName start from the
  // first variable.
  UINTN BufferSize = sizeof(CHAR16);
  PoolPointer<CHAR16> Name(static_cast<CHAR16 *>(ObtainZeroedPool(BufferSize)));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = {};
  for (;;) {
    if (IsExecutionBreakRequested()) {
      return EFI_ABORTED;
    }
    // The call overwrites Size, so it is set back to the real capacity on each round.
    UINTN Size = BufferSize;
    EFI_STATUS Status = ModuleRuntimeServices->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The new buffer starts with the previous name, which the next call continues from.
      auto *Larger = static_cast<CHAR16 *>(ResizePool(BufferSize, Size, Name.Get()));
      if (Larger == nullptr) {
        return EFI_DEVICE_ERROR;
      }
      // ResizePool has already disposed of the old buffer, so the guard must let go of it before
      // Reset; otherwise it would be freed twice.
      Name.Release();
      Name.Reset(Larger);
      BufferSize = Size;
      // Repeats the request with the same previous name and GUID, so no variable is skipped by the
      // resize.
      Status = ModuleRuntimeServices->GetNextVariableName(&Size, Name.Get(), &Guid);
    }
    // The normal end leaves here too, as EFI_NOT_FOUND; the loop has no successful exit.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Lack of memory here is reported as EFI_DEVICE_ERROR. WalkVariableStore still handles the
    // entries collected so far and then returns SHELL_DEVICE_ERROR.
    if (!Found.Add(Name.Get(), Guid)) {
      return EFI_DEVICE_ERROR;
    }
  }
}

// Reads a variable into Data (pool, zero-filled), *Size and *Attributes.
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, PoolPointer<UINT8> &Data,
                        UINTN *Size, UINT32 *Attributes) {
  *Size = 0;
  *Attributes = 0;
  // Asks with a size of 0 to learn the real size, so EFI_BUFFER_TOO_SMALL is the expected answer.
  // Any other status goes back to the caller with Data untouched.
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(Name, Guid, Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  Data.Reset(static_cast<UINT8 *>(ObtainZeroedPool(*Size)));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ModuleRuntimeServices->GetVariable(Name, Guid, Attributes, Size, Data.Get());
}

// Builds the complete record in memory and writes it with a single call at the file's current
// position, so successive variables follow one another in the file.
EFI_STATUS WriteVariableDumpRecord(SHELL_FILE_HANDLE File, const CHAR16 *Name, const EFI_GUID *Guid,
                                   UINT32 Attributes, UINTN DataSize, const UINT8 *Data) {
  UINT8 *Record = nullptr;
  UINTN RecordSize = 0;
  EFI_STATUS Status =
      BuildVariableDumpRecord(Name, Guid, Attributes, DataSize, Data, &Record, &RecordSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<UINT8> Guard(Record);
  UINTN Written = RecordSize;
  Status = WriteFileViaShell(File, &Written, Record);
  // A write can succeed and still store fewer bytes; a partial record counts as a failure.
  if (!EFI_ERROR(Status) && Written != RecordSize) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

// Prints either one -sfo row with the data as a hex string, or a header line followed by a hex
// dump.
void ShowVariable(const Request &R, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                  UINTN Size, const UINT8 *Data) {
  if (R.Sfo) {
    PoolPointer<CHAR16> Hex(FormatBytesAsHex(Data, Size));
    CHAR16 AttributeValue[16];
    CHAR16 SizeValue[24];
    FormatToBuffer(AttributeValue, sizeof(AttributeValue), u"0x%x", Attributes);
    FormatToBuffer(SizeValue, sizeof(SizeValue), u"0x%x", Size);
    // The GuidText temporary lives until the call returns, so its Text stays valid while it is
    // printed. If there was no memory for the hex string, the data column is left empty.
    PrintSfoRecord(Name, GuidText(Guid).Text, AttributeValue, SizeValue, Hex ? Hex.Get() : u"");
    return;
  }
  const CHAR16 *GuidName = nullptr;
  // The member is checked before use, and without a name for the GUID the header shows the GUID
  // itself.
  if (BoundShellProtocol->GetGuidName != nullptr &&
      !EFI_ERROR(BoundShellProtocol->GetGuidName(Guid, &GuidName)) && GuidName != nullptr) {
    PrintDebug1(STR_DMPSTORE_HEADER_NAMED, AttributeText(Attributes).Get(), GuidName, Name, Size);
  } else {
    PrintDebug1(STR_DMPSTORE_HEADER, AttributeText(Attributes).Get(), Guid, Name, Size);
  }
  PrintHexDump(2, 0, Size, Data);
}

// Shows, deletes or saves one selected variable; the status of the last step.
EFI_STATUS ProcessVariable(const Request &R, const CHAR16 *Name, const EFI_GUID *Guid) {
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // The read comes first for all operations: display and save need the data, and delete needs the
  // attributes.
  EFI_STATUS Status = ReadVariable(Name, Guid, Data, &Size, &Attributes);
  switch (R.Kind) {
  case Operation::Display:
    if (!EFI_ERROR(Status)) {
      ShowVariable(R, Name, Guid, Attributes, Size, Data.Get());
    }
    return Status;
  case Operation::Delete:
    // A data size of 0 makes SetVariable delete the variable. The status of the read is replaced
    // here, so a variable that could not be read is still tried.
    Status = ModuleRuntimeServices->SetVariable(Name, Guid, Attributes, 0, nullptr);
    if (!R.Sfo) {
      // The plain output gives a line with the status for failures too, while -sfo lists only
      // variables that were really deleted.
      PrintDebug1(STR_DMPSTORE_DELETE_LINE, Guid, Name, Status);
    } else if (!EFI_ERROR(Status)) {
      PrintSfoRecord(Name, GuidText(Guid).Text, u"", u"", u"");
    }
    return Status;
  case Operation::Save:
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PrintDebug1(STR_DMPSTORE_HEADER, AttributeText(Attributes).Get(), Guid, Name, Size);
    return WriteVariableDumpRecord(R.File, Name, Guid, Attributes, Size, Data.Get());
  // Loads go through ApplyVariableDumpFile and do not reach this function; the case completes the
  // switch.
  case Operation::Load:
    break;
  }
  return EFI_UNSUPPORTED;
}

// Collects the whole store, then applies the request to each match. *Found is set before the match
// is processed, so it tells that something was selected, not that it succeeded.
SHELL_STATUS WalkVariableStore(const Request &R, BOOLEAN *Found) {
  FoundList Variables;
  EFI_STATUS Enumeration = EnumerateVariables(Variables);
  // A break during the enumeration ends the command before any variable has been touched.
  if (Enumeration == EFI_ABORTED) {
    return SHELL_ABORTED;
  }
  if (Enumeration == EFI_OUT_OF_RESOURCES && IsListVacant(&Variables.Head)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The result comes from the first-enumerated variable that failed; the walk runs backwards.
  EFI_STATUS FirstError = EFI_SUCCESS;
  // Entries stay on the list while their variables are deleted, so Link->Prev remains valid until
  // the list is destroyed on return.
  for (ListLink *Link = Variables.Head.Prev; Link != &Variables.Head; Link = Link->Prev) {
    if (IsExecutionBreakRequested()) {
      return SHELL_ABORTED;
    }
    FoundVariable *Entry = ListRecord<FoundVariable, &FoundVariable::Link>(Link);
    if (!R.Selects(Entry->Name(), &Entry->Guid)) {
      continue;
    }
    *Found = TRUE;
    EFI_STATUS Status = ProcessVariable(R, Entry->Name(), &Entry->Guid);
    if (EFI_ERROR(Status)) {
      // Each failure replaces the one before it. With A, B and C enumerated in that order, C is
      // handled first; if C and A both fail, the status of A remains.
      FirstError = Status;
    }
  }
  if (FirstError == EFI_DEVICE_ERROR) {
    return SHELL_DEVICE_ERROR;
  }
  if (FirstError == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(FirstError)) {
    return SHELL_NOT_READY;
  }
  // Only EFI_NOT_FOUND proves that the enumeration reached its end. After any other status some
  // variables may have been missed, so the result is an error even though every match found was
  // handled.
  return Enumeration == EFI_NOT_FOUND ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
}

// Adapts the shell's read function to the callback that ReadVariableDumpRecords takes; Context is
// the file handle.
EFI_STATUS ReadFromShellFile(VOID *Context, UINTN *Size, VOID *Buffer) {
  return ReadFileViaShell(Context, Size, Buffer);
}

// Reads all records into a list, then sets the selected ones in list order. The pattern and GUID
// filter the file's contents just as they filter the store.
SHELL_STATUS ApplyVariableDumpFile(const Request &R, BOOLEAN *Found) {
  UINT64 FileSize = 0;
  if (EFI_ERROR(GetFileSizeViaShell(R.File, &FileSize))) {
    return SHELL_DEVICE_ERROR;
  }
  ListLink Records;
  MakeEmptyList(&Records);
  EFI_STATUS Status = ReadVariableDumpRecords(ReadFromShellFile, R.File, FileSize, &Records);
  if (EFI_ERROR(Status)) {
    // Records read before the failure may already be on the list, so it is freed on this path too.
    FreeLoadedVariables(&Records);
    PrintDebug1(STR_DMPSTORE_BAD_FORMAT, u"dmpstore");
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_VOLUME_CORRUPTED;
  }
  for (LoadedVariable &Entry : ListRange<LoadedVariable, &LoadedVariable::Link>(&Records)) {
    if (!R.Selects(Entry.Name, &Entry.VendorGuid)) {
      continue;
    }
    *Found = TRUE;
    PrintDebug1(STR_DMPSTORE_HEADER, AttributeText(Entry.Attributes).Get(), &Entry.VendorGuid,
                Entry.Name, UINTN(Entry.DataSize));
    Status = ModuleRuntimeServices->SetVariable(Entry.Name, &Entry.VendorGuid, Entry.Attributes,
                                                Entry.DataSize, Entry.Data);
    // A variable that cannot be set gets its own message, and the loop goes on with the remaining
    // records.
    if (EFI_ERROR(Status)) {
      PrintDebug1(STR_DMPSTORE_SET_FAIL, u"dmpstore", Entry.Name, Status);
    }
  }
  FreeLoadedVariables(&Records);
  return SHELL_SUCCESS;
}

// Runs the request and, if nothing was selected, prints a message that fits the filters in use.
SHELL_STATUS RunVariableOperation(const Request &R) {
  if (R.Sfo) {
    PrintDebug1(STR_GEN_SFO_HEADER, u"dmpstore");
  }
  BOOLEAN Found = FALSE;
  SHELL_STATUS Result =
      R.Kind == Operation::Load ? ApplyVariableDumpFile(R, &Found) : WalkVariableStore(R, &Found);
  // Once a variable was selected, the operation's own result stands; the messages below are only
  // for an empty selection.
  if (Found) {
    return Result;
  }
  if (Result == SHELL_OUT_OF_RESOURCES) {
    PrintDebug1(STR_GEN_OUT_MEM, u"dmpstore");
    return Result;
  }
  if (R.Pattern != nullptr && R.Guid != nullptr) {
    PrintDebug1(STR_DMPSTORE_NONE_GUID_NAME, u"dmpstore", R.Guid, R.Pattern);
  } else if (R.Pattern != nullptr) {
    // With -sfo an empty selection still prints a row, which carries the filter that found
    // nothing.
    if (R.Sfo) {
      PrintSfoRecord(R.Pattern, u"", u"", u"", u"");
    } else {
      PrintDebug1(STR_DMPSTORE_NONE_NAME, u"dmpstore", R.Pattern);
    }
  } else if (R.Guid != nullptr) {
    if (R.Sfo) {
      PrintSfoRecord(u"", GuidText(R.Guid).Text, u"", u"", u"");
    } else {
      PrintDebug1(STR_DMPSTORE_NONE_GUID, u"dmpstore", R.Guid);
    }
  } else if (R.Sfo) {
    PrintSfoRecord(u"", u"", u"", u"", u"");
  } else {
    PrintDebug1(STR_DMPSTORE_NONE, u"dmpstore");
  }
  return SHELL_NOT_FOUND;
}

// Replaces the file Name with a new, empty one for a save; FALSE (its message printed) when it
// cannot.
BOOLEAN CreateDumpFile(const CHAR16 *Name, ShellFileGuard &File) {
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Opens without the create flag first, to learn whether something with this name already exists.
  EFI_STATUS Status = OpenFileViaShell(Name, File.Out(), kReadWrite, 0);
  if (!EFI_ERROR(Status)) {
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File.Get()));
    if (!Info) {
      PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"dmpstore", Name);
      return FALSE;
    }
    // Checked before the deletion below, so that naming a directory does not remove it.
    if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      PrintDebug1(STR_GEN_FILE_DIR, u"dmpstore", Name);
      return FALSE;
    }
    // Deleting a file also closes its handle, even when the deletion fails, so the guard gives the
    // handle up and does not close it again.
    SHELL_FILE_HANDLE Handle = File.Release();
    if (EFI_ERROR(DeleteFileViaShell(&Handle))) {
      PrintDebug1(STR_DMPSTORE_DELETE_FAIL, u"dmpstore", Name);
      return FALSE;
    }
  } else if (Status != EFI_NOT_FOUND) {
    // EFI_NOT_FOUND is the one error that lets the save go on, as there is then no old file to
    // remove.
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"dmpstore", Name);
    return FALSE;
  }
  // The old file is gone by now, so the new one starts empty and no tail of a longer dump is left
  // behind.
  if (EFI_ERROR(OpenFileViaShell(Name, File.Out(), kReadWrite | EFI_FILE_MODE_CREATE, 0))) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"dmpstore", Name);
    return FALSE;
  }
  return TRUE;
}

// Opens the file Name for a load into File; the command's status when it cannot.
SHELL_STATUS OpenDumpFile(const CHAR16 *Name, ShellFileGuard &File) {
  if (EFI_ERROR(OpenFileViaShell(Name, File.Out(), EFI_FILE_MODE_READ, 0))) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  // Opening a directory can succeed, so the attributes are needed to tell it from a file.
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File.Get()));
  if (!Info) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"dmpstore", Name);
    return SHELL_DEVICE_ERROR;
  }
  if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
    PrintDebug1(STR_GEN_FILE_DIR, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Returns TRUE so that it can end an && chain: it runs, and prints, only when both options are
// present, and its result stops the || chain at the first conflict.
BOOLEAN Conflict(const CHAR16 *First, const CHAR16 *Second) {
  PrintDebug1(STR_GEN_PARAM_CON, u"dmpstore", First, Second);
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI DmpStoreCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"dmpstore", kDmpStoreOptions, Arguments)) {
    return Arguments.Result;
  }
  // The count includes the command name, so 2 allows a single name pattern.
  if (Arguments.Count() > 2) {
    PrintDebug1(STR_GEN_TOO_MANY, u"dmpstore");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Save = Arguments.Has(u"-s");
  BOOLEAN Load = Arguments.Has(u"-l");
  // Conflicts are settled before any file is opened, since a save deletes an existing file of that
  // name.
  if ((Arguments.Has(u"-all") && Arguments.Has(u"-guid") && Conflict(u"-all", u"-guid")) ||
      (Save && Load && Conflict(u"-l", u"-s")) ||
      ((Save || Load) && Arguments.Has(u"-d") && Conflict(u"-l or -s", u"-d")) ||
      ((Save || Load) && Arguments.Has(u"-sfo") && Conflict(u"-l or -s", u"-sfo"))) {
    return SHELL_INVALID_PARAMETER;
  }
  Request R;
  // Without -guid or -all the command works on the global variable GUID only.
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  if (!ReadGuidOption(Arguments, u"dmpstore", &Guid)) {
    return SHELL_INVALID_PARAMETER;
  }
  // Null stands for every GUID. Otherwise this points at the local Guid, which must live until
  // RunVariableOperation returns.
  R.Guid = Arguments.Has(u"-all") ? nullptr : &Guid;
  R.Pattern = Arguments.Positional(1);
  R.Sfo = Arguments.Has(u"-sfo");
  R.Kind = Arguments.Has(u"-d") ? Operation::Delete : Operation::Display;

  // Keeps the dump file open for the whole operation and closes it on each way out, while R.File
  // only borrows the handle.
  ShellFileGuard File;
  const CHAR16 *FileName = nullptr;
  if (Save || Load) {
    const CHAR16 *Flag = Save ? u"-s" : u"-l";
    FileName = Arguments.Value(Flag);
    if (FileName == nullptr) {
      PrintDebug1(STR_GEN_NO_VALUE, u"dmpstore", Flag);
      return SHELL_INVALID_PARAMETER;
    }
    if (Save) {
      if (!CreateDumpFile(FileName, File)) {
        return SHELL_INVALID_PARAMETER;
      }
      R.Kind = Operation::Save;
      PrintDebug1(STR_DMPSTORE_SAVE, FileName);
    } else {
      SHELL_STATUS Result = OpenDumpFile(FileName, File);
      if (Result != SHELL_SUCCESS) {
        return Result;
      }
      R.Kind = Operation::Load;
      PrintDebug1(STR_DMPSTORE_LOAD, FileName);
    }
    R.File = File.Get();
  }
  return RunVariableOperation(R);
}
