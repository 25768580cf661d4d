// touch: sets the times of files (and with -r of everything below a directory) to now.
#include "shell/commands/level3/FileArguments.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Sends every argument through WalkFileArguments, which hands each opened file to TouchListedFile
// and from there to TouchTree. TouchTree stamps the file and, with -r, calls itself for the
// entries of a directory. EFI statuses travel up that recursion, where an error ends the loop over
// the remaining siblings; TouchListedFile then turns the outcome into a shell status.
const OptionDefinition kTouchOptions[] = {{u"-r", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

EFI_STATUS TouchFile(SHELL_FILE_HANDLE File) {
  PoolPointer<EFI_FILE_INFO> Info(BoundShellProtocol->GetFileInfo(File));
  if (!Info) {
    return EFI_NOT_FOUND;
  }
  if ((Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  // The full record was read first because SetFileInfo takes a whole record; only the two times
  // change. The clock is read once, so both times are identical.
  EFI_STATUS Status = ModuleRuntimeServices->GetTime(&Info.Get()->LastAccessTime, nullptr);
  if (EFI_ERROR(Status)) {
    // Without a clock the file keeps its times; that is no failure of the file.
    PrintLevel3(STR_GEN_GET_TIME_WARN, u"touch", Status);
    return EFI_SUCCESS;
  }
  Info.Get()->ModificationTime = Info.Get()->LastAccessTime;
  return BoundShellProtocol->SetFileInfo(File, Info.Get());
}

BOOLEAN IsDotEntry(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

// The caller owns File and closes it; this method closes only the children it opens itself.
EFI_STATUS TouchTree(const CHAR16 *FullName, SHELL_FILE_HANDLE File, BOOLEAN Recurse) {
  EFI_STATUS Status = TouchFile(File);
  if (EFI_ERROR(Status)) {
    PrintLevel3(STR_GEN_FILE_OPEN_FAIL, u"touch", FullName);
    return Status;
  }
  if (!Recurse) {
    return EFI_SUCCESS;
  }
  {
    // The block frees this record before the descent, so a deep tree does not hold one for each
    // level.
    PoolPointer<EFI_FILE_INFO> Info(BoundShellProtocol->GetFileInfo(File));
    if (!Info || (Info.Get()->Attribute & EFI_FILE_DIRECTORY) == 0) {
      return EFI_SUCCESS;
    }
  }
  FileListGuard Entries;
  if (EFI_ERROR(BoundShellProtocol->FindFilesInDir(File, Entries.Slot()))) {
    Status = EFI_INVALID_PARAMETER;
  }
  // No list after a successful search is an empty directory and gives success; after a failed one
  // it gives EFI_INVALID_PARAMETER.
  if (!Entries) {
    return Status;
  }
  for (EFI_SHELL_FILE_INFO &Entry : FileEntries(Entries.Get())) {
    if (EFI_ERROR(Status)) {
      break;
    }
    // Descending into "." or ".." would visit the same directories again without end.
    if (IsDotEntry(Entry.FileName)) {
      continue;
    }
    SHELL_FILE_HANDLE Child = nullptr;
    if (EFI_ERROR(BoundShellProtocol->OpenFileByName(Entry.FullName, &Child,
                                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      PrintLevel3(STR_GEN_FILE_OPEN_FAIL, u"touch", Entry.FullName);
      Status = EFI_ACCESS_DENIED;
      continue;
    }
    Status = TouchTree(Entry.FullName, Child, TRUE);
    BoundShellProtocol->CloseFile(Child);
  }
  // A failure to free the list replaces whatever status the entries left.
  if (EFI_ERROR(Entries.Close())) {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

SHELL_STATUS TouchListedFile(const EFI_SHELL_FILE_INFO *File, const VOID *Context) {
  EFI_STATUS Status =
      TouchTree(File->FullName, File->Handle, *static_cast<const BOOLEAN *>(Context));
  // An access refusal was reported on the spot.
  if (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED) {
    PrintLevel3(STR_GEN_FILE_OPEN_FAIL, u"touch", File->FullName);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI TouchCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"touch", kTouchOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Count() < 2) {
    PrintLevel3(STR_GEN_TOO_FEW, u"touch");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Recurse = Arguments.Has(u"-r");
  // The handler gets the address of the local Recurse, which is enough because the walk finishes
  // before this method returns.
  return WalkFileArguments(Arguments, {u"touch", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                       STR_GEN_PARAM_INV, TouchListedFile, &Recurse});
}
