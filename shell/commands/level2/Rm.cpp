// rm: deletes files and directories with their subtrees, asking before a non-empty directory.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Expands every name on the command line into one list of open entries, then deletes the list's
// entries in turn. RmCommand skips the dot names and checks each target before it calls
// DeleteEntry. DeleteEntry and DeleteDirectoryContents call each other, so a directory's contents
// go before the directory itself. The first result other than success ends the walk through a
// directory and travels back up through the levels above. An entry's handle tells the caller who
// closes it: NULL means the delete was tried, anything else is still the caller's to close.
bool IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

// Empty: no entry whose name does not begin with '.'.
bool IsDirectoryEmpty(SHELL_FILE_HANDLE Handle) {
  // The guard owns the list that FindFilesInDir allocates, for each of the returns below.
  FileListGuard List;
  // A directory that cannot be listed counts as empty, so DeleteEntry goes straight to DeleteFile
  // and reports what the file system answers.
  if (EFI_ERROR(BoundShellProtocol->FindFilesInDir(Handle, List.Slot())) || !List) {
    return true;
  }
  bool Empty = true;
  for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List.Get())) {
    // An entry without a name makes the directory non-empty, which leads to the question rather
    // than past it.
    Empty = Empty && Entry.FileName != nullptr && Entry.FileName[0] == u'.';
  }
  return Empty;
}

// A target may be deleted unless it is the root of a mapping or a directory that holds the
// current directory.
bool IsValidDeleteTarget(const EFI_SHELL_FILE_INFO *Entry) {
  const CHAR16 *FullName = Entry->FullName;
  if (FullName == nullptr) {
    return false;
  }
  const CHAR16 *Colon = FullName;
  while (*Colon != 0 && *Colon != u':') {
    ++Colon;
  }
  // A path needs more than one character behind the colon: "fs0:" has none and "fs0:\" has one, so
  // both are refused, while "fs0:\a" passes. A path without a colon is refused too.
  if (*Colon == 0 || CountWideChars(Colon + 1) <= 1) {
    return false;
  }
  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  // Without a current directory there is nothing the target could hold.
  if (Cwd == nullptr) {
    return true;
  }
  bool Directory = Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  return !Directory || !IsPathInside(Cwd, FullName);
}

// Declared ahead because DeleteDirectoryContents and DeleteEntry are mutually recursive.
SHELL_STATUS DeleteEntry(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Quiet);

// How many directories down the walk is.
UINTN DeleteDepth = 0;

// Deletes every entry of the directory Entry but "." and "..", depth first.
SHELL_STATUS DeleteDirectoryContents(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Quiet) {
  // Tested before DepthStep counts this level, so exactly kMaxTreeDepth nested directories can be
  // entered. Each level keeps a list and handles open on the stack, which the limit bounds.
  if (DeleteDepth == kMaxTreeDepth) {
    PrintLevel2(STR_GEN_TREE_TOO_DEEP, u"rm", UINT32(kMaxTreeDepth), Entry->FullName);
    return SHELL_ABORTED;
  }
  // The destructor lowers the count on every way out, including the early returns; a level left
  // counted would shorten the depth available to later targets.
  struct DepthStep {
    DepthStep() { ++DeleteDepth; }
    ~DepthStep() { --DeleteDepth; }
  } Step;
  FileListGuard List;
  if (EFI_ERROR(BoundShellProtocol->FindFilesInDir(Entry->Handle, List.Slot()))) {
    return SHELL_DEVICE_ERROR;
  }
  if (!List) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO &Listed : FileEntries(List.Get())) {
    if (Result != SHELL_SUCCESS) {
      break;
    }
    // A copy, because the handle and perhaps the name are replaced below while the list keeps its
    // own entry unchanged.
    EFI_SHELL_FILE_INFO Child = Listed;
    if (IsDotName(Child.FileName)) {
      continue;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    // Declared outside the retry block because Child.FullName may point into it until DeleteEntry
    // has returned.
    PoolPointer<CHAR16> Rebuilt;
    EFI_STATUS Status = BoundShellProtocol->OpenFileByName(
        Child.FullName, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (EFI_ERROR(Status)) {
      // A name from the volume's root: put the directory's mapping in front.
      const CHAR16 *Colon = Entry->FullName;
      while (*Colon != 0 && *Colon != u':') {
        ++Colon;
      }
      // The colon belongs to the mapping. With the directory "fs0:\dir" and the child "\dir\a" the
      // length is 3 + 1 = 4, and "fs0:" joined with the child gives "fs0:\dir\a".
      UINTN MappingLength = UINTN(Colon - Entry->FullName) + (*Colon != 0 ? 1 : 0);
      PoolPointer<CHAR16> Mapping(CopyWidePrefix(Entry->FullName, MappingLength));
      Rebuilt.Reset(Mapping ? JoinWide(Mapping.Get(), Child.FullName) : nullptr);
      if (!Rebuilt) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      Status = BoundShellProtocol->OpenFileByName(Rebuilt.Get(), &Handle,
                                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
      Child.FullName = Rebuilt.Get();
    }
    if (EFI_ERROR(Status)) {
      // Clearing the top bit turns an EFI error into the shell status of the same number:
      // EFI_NOT_FOUND becomes 14, SHELL_NOT_FOUND.
      Result = SHELL_STATUS(Status & ~MAX_BIT);
      break;
    }
    Child.Handle = Handle;
    Result = DeleteEntry(&Child, Quiet);
    // Still set when DeleteEntry stopped before DeleteFile, for instance at a read-only entry or a
    // declined question.
    if (Child.Handle != nullptr) {
      BoundShellProtocol->CloseFile(Child.Handle);
    }
  }
  return Result;
}

// Deletes Entry, a directory with its contents. The entry's handle is used up when the delete
// is tried (Entry->Handle becomes NULL).
SHELL_STATUS DeleteEntry(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Quiet) {
  // Without file information the entry is treated as a writable plain file.
  UINT64 Attribute = Entry->Info != nullptr ? Entry->Info->Attribute : 0;
  if ((Attribute & EFI_FILE_READ_ONLY) != 0) {
    PrintLevel2(STR_RM_READ_ONLY, u"rm", Entry->FullName);
    return SHELL_ACCESS_DENIED;
  }
  // Comes after the read-only test, so nobody is asked about a directory that would be refused
  // anyway. Each non-empty subdirectory reached by the recursion asks again unless Quiet is set.
  if ((Attribute & EFI_FILE_DIRECTORY) != 0 && !IsDirectoryEmpty(Entry->Handle)) {
    if (!Quiet) {
      PrintLevel2(STR_RM_LOG_DELETE_CONF, Entry->FullName);
      VOID *Response = nullptr;
      WaitForUserResponse(PromptYesNo, nullptr, &Response);
      // Takes ownership of the allocated answer. A missing answer counts as a no.
      PoolPointer<UINT32> Answer(Response);
      if (!Answer || *Answer.Get() != ResponseYes) {
        return SHELL_ABORTED;
      }
    }
    SHELL_STATUS Result = DeleteDirectoryContents(Entry, Quiet);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  // Both loops in this file skip these names already, so this matters to callers of DeleteItem.
  if (IsDotName(Entry->FileName)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    PrintLevel2(STR_RM_LOG_DELETE, Entry->FullName);
  }
  // A file system that keeps the file answers with a warning: that is no success.
  EFI_STATUS Status = BoundShellProtocol->DeleteFile(Entry->Handle);
  // DeleteFile closes the handle even when it fails, so a CloseFile by the caller would be a
  // second close.
  Entry->Handle = nullptr;
  if (Status != EFI_SUCCESS) {
    PrintLevel2(STR_RM_LOG_DELETE_ERR, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    PrintLevel2(STR_RM_LOG_DELETE_COMP);
  }
  return SHELL_SUCCESS;
}

} // namespace

// Gives other files access to DeleteEntry. The check for mapping roots and the current directory
// is done in RmCommand and not here, and the caller closes Entry->Handle if it is still set
// afterwards.
SHELL_STATUS DeleteItem(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Quiet) {
  return DeleteEntry(Entry, Quiet);
}

SHELL_STATUS EFIAPI RmCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{u"-q", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"rm", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  // The command's own name is argument 0, so one target makes a count of 2.
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"rm");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Quiet = HasOption(Arguments.List, u"-q");
  FileListGuard List;
  for (UINTN Index = 1; Index < Count; ++Index) {
    const CHAR16 *Name = GetPositionalArgument(Arguments.List, Index);
    // All patterns add to the same list, so an unchanged count reveals a pattern that succeeded
    // without a match.
    UINTN Before = CountFileEntries(List.Get());
    EFI_STATUS Status =
        OpenFilesByPattern(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Slot());
    if (EFI_ERROR(Status) || CountFileEntries(List.Get()) == Before) {
      PrintLevel2(STR_GEN_FILE_NF, u"rm", Name);
      // Every name is resolved before the first delete: with "rm a missing" the file a stays as
      // well.
      return SHELL_NOT_FOUND;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO &Listed : FileEntries(List.Get())) {
    if (IsExecutionBreakRequested()) {
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = &Listed;
    if (IsDotName(Entry->FileName)) {
      continue;
    }
    // An entry can be listed although opening it failed; its handle must not reach DeleteEntry.
    if (EFI_ERROR(Entry->Status)) {
      PrintLevel2(STR_RM_LOG_DELETE_ERR2, Entry->Status);
      Result = SHELL_ACCESS_DENIED;
      break;
    }
    if (!IsValidDeleteTarget(Entry)) {
      PrintLevel2(STR_RM_LOG_DELETE_ERR3, Entry->FullName);
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    Result = DeleteEntry(Entry, Quiet);
  }
  return Result;
}
