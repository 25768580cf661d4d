// mv: renames within a volume, or copies to another volume and deletes the source, asking
// before it replaces an existing destination.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// MoveItemList skips these entries, which stand for a directory itself and its parent. A null name
// counts as an ordinary one.
bool IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

bool EndsWithSeparator(const CHAR16 *Text) {
  // The length test comes first because Length - 1 would wrap around on empty text.
  UINTN Length = CountWideChars(Text);
  return Length > 0 && Text[Length - 1] == u'\\';
}

// Characters before the first ':' (the whole text when there is none).
UINTN MappingLength(const CHAR16 *Path) {
  UINTN Length = 0;
  while (Path[Length] != 0 && Path[Length] != u':') {
    ++Length;
  }
  return Length;
}

// Turns the destination argument into a path in *DestinationPath, which the caller owns and which
// stays null on failure. A matched directory gets a trailing '\', and RenameInVolume later reads
// that as a request to append the source name. *DestinationAttribute is filled only from an
// existing match and is otherwise 0.
SHELL_STATUS ResolveMoveDestination(const CHAR16 *Destination, CHAR16 **DestinationPath,
                                    const CHAR16 *CwdWithSeparator, bool SingleSource,
                                    UINT64 *DestinationAttribute) {
  *DestinationPath = nullptr;
  *DestinationAttribute = 0;
  // A leading '\' means the root of the current volume, so a current directory is needed to tell
  // which volume that is. The argument's own separator is dropped before the join.
  if (Destination[0] == u'\\') {
    if (CwdWithSeparator == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    PoolPointer<CHAR16> Root(MappingRoot(CwdWithSeparator));
    *DestinationPath = Root ? JoinWide(Root.Get(), Destination + 1) : nullptr;
    return *DestinationPath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  FileListGuard Matches;
  if (EFI_ERROR(OpenFilesByPattern(Destination, EFI_FILE_MODE_READ, Matches.Slot())) || !Matches) {
    // No match means the destination is a new name. The mapping length is shorter than the text
    // only when there is a ':', so "fs1:\new" (3 against 8) is taken as it stands, while "new" (3
    // against 3) is placed under the current directory.
    if (MappingLength(Destination) < CountWideChars(Destination)) {
      *DestinationPath = JoinWide(Destination, nullptr);
    } else if (CwdWithSeparator == nullptr) {
      PrintLevel2(STR_GEN_NO_CWD, u"mv");
      return SHELL_INVALID_PARAMETER;
    } else {
      *DestinationPath = JoinWide(CwdWithSeparator, Destination);
    }
    return *DestinationPath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO *First = &*FileEntries(Matches.Get()).begin();
  *DestinationAttribute = First->Info != nullptr ? First->Info->Attribute : 0;
  // More than one match is ambiguous. A single matched file is accepted only for a single source,
  // since several sources cannot share one file name.
  if (CountFileEntries(Matches.Get()) > 1) {
    PrintLevel2(STR_GEN_AMBIG, u"mv", Destination);
    Result = SHELL_INVALID_PARAMETER;
  } else if ((*DestinationAttribute & EFI_FILE_DIRECTORY) != 0) {
    *DestinationPath = JoinWide(First->FullName, u"\\");
  } else if (SingleSource) {
    *DestinationPath = JoinWide(First->FullName, nullptr);
  } else {
    PrintLevel2(STR_MV_EXISTING_FILE, u"mv", Destination);
    Result = SHELL_INVALID_PARAMETER;
  }
  // First points into this list, so the joins above have to copy its name before the list is
  // closed.
  Matches.Close();
  if (Result == SHELL_SUCCESS && *DestinationPath == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  return Result;
}

// Refuses a move before anything on disk is touched and prints the reason itself, so the caller
// only has to record the failure and go on.
bool CheckMoveValidity(const CHAR16 *SourcePath, const CHAR16 *CwdWithSeparator,
                       const CHAR16 *ItemDestination, UINT64 SourceAttribute,
                       UINT64 DestinationAttribute, EFI_STATUS SourceOpenStatus) {
  // Moving a directory that holds the current directory would leave the shell with a current path
  // that no longer exists.
  if (CwdWithSeparator != nullptr && (SourceAttribute & EFI_FILE_DIRECTORY) != 0 &&
      IsPathInside(CwdWithSeparator, SourcePath)) {
    PrintLevel2(STR_MV_INV_CWD);
    return false;
  }
  if (SourceOpenStatus == EFI_WRITE_PROTECTED ||
      ((SourceAttribute | DestinationAttribute) & EFI_FILE_READ_ONLY) != 0) {
    PrintLevel2(STR_MV_INV_RO, SourcePath);
    return false;
  }
  // Outer separators are stripped so that "fs0:\a\" compares equal to the source "fs0:\a". With
  // that source, "fs0:\a\b" is refused too, because a directory cannot be moved into itself. A
  // failed copy of the text is refused in the same way.
  const CHAR16 *Start = ItemDestination;
  while (*Start == u'\\') {
    ++Start;
  }
  UINTN Length = CountWideChars(Start);
  while (Length > 0 && Start[Length - 1] == u'\\') {
    --Length;
  }
  PoolPointer<CHAR16> Stripped(CopyWidePrefix(Start, Length));
  // Names compare without case, as the file systems do.
  if (!Stripped || StriColl(Stripped.Get(), SourcePath) == 0 ||
      IsPathInside(Stripped.Get(), SourcePath)) {
    PrintLevel2(STR_MV_INV_SUB);
    return false;
  }
  return true;
}

// Renames by writing the file information back with a new name, given as a path from the volume
// root without the mapping. For the entry "a.txt", "fs0:\dir\" becomes "\dir\" and then
// "\dir\a.txt"; "fs0:b.txt" becomes "\b.txt".
EFI_STATUS RenameInVolume(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *DestinationPath) {
  UINTN Colon = MappingLength(DestinationPath);
  const CHAR16 *Rest =
      DestinationPath[Colon] == u':' ? DestinationPath + Colon + 1 : DestinationPath;
  PoolPointer<CHAR16> Name(JoinWide(Rest[0] == u'\\' ? u"" : u"\\", Rest));
  if (Name && EndsWithSeparator(Name.Get())) {
    const CHAR16 *FileName = Entry->FileName[0] == u'\\' ? Entry->FileName + 1 : Entry->FileName;
    // The join is finished before Reset runs, so the old text is still there to be read.
    Name.Reset(JoinWide(Name.Get(), FileName));
  }
  UINTN NameBytes = Name ? MeasureWideString(Name.Get()) : 0;
  PoolPointer<EFI_FILE_INFO> Info(Name ? ObtainZeroedPool(SIZE_OF_EFI_FILE_INFO + NameBytes)
                                       : nullptr);
  if (!Info || Entry->Info == nullptr) {
    PrintLevel2(STR_GEN_NO_MEM, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the fixed part before FileName is copied, which keeps attributes, times and sizes but not
  // the old name. Size has to cover both that part and the new name.
  MoveBytes(Info.Get(), Entry->Info, SIZE_OF_EFI_FILE_INFO);
  MoveBytes(Info.Get()->FileName, Name.Get(), NameBytes);
  Info.Get()->Size = SIZE_OF_EFI_FILE_INFO + NameBytes;
  return SetFileInfoViaShell(Entry->Handle, Info.Get());
}

// The source is deleted only after a successful copy, so a copy that fails leaves it in place.
EFI_STATUS MoveBetweenVolumes(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *ItemDestination,
                              PoolPointer<UINT32> *AnswerSlot) {
  SHELL_STATUS Copied = CopySingleItem(Entry->FullName, ItemDestination, AnswerSlot, TRUE, u"mv");
  switch (Copied) {
  case SHELL_SUCCESS:
    DeleteItem(Entry, TRUE);
    // Deleting a UEFI file also closes its handle, so the entry must not keep it for the later
    // closing of the list.
    Entry->Handle = nullptr;
    return EFI_SUCCESS;
  case SHELL_ABORTED:
    return EFI_ABORTED;
  case SHELL_ACCESS_DENIED:
    return EFI_ACCESS_DENIED;
  case SHELL_VOLUME_FULL:
    return EFI_VOLUME_FULL;
  default:
    return EFI_UNSUPPORTED;
  }
}

// Codes without a case of their own, such as EFI_UNSUPPORTED and EFI_VOLUME_FULL, become
// SHELL_INVALID_PARAMETER.
SHELL_STATUS StatusOfMove(EFI_STATUS Status) {
  switch (Status) {
  case EFI_OUT_OF_RESOURCES:
    return SHELL_OUT_OF_RESOURCES;
  case EFI_DEVICE_ERROR:
    return SHELL_DEVICE_ERROR;
  case EFI_WRITE_PROTECTED:
    return SHELL_WRITE_PROTECTED;
  case EFI_ACCESS_DENIED:
    return SHELL_ACCESS_DENIED;
  case EFI_SECURITY_VIOLATION:
    return SHELL_SECURITY_VIOLATION;
  default:
    return SHELL_INVALID_PARAMETER;
  }
}

// Asks (or uses the kept answer) whether ItemDestination may be replaced. TRUE to go on;
// FALSE with *Result SHELL_SUCCESS to skip, SHELL_ABORTED to stop.
bool MayReplace(PoolPointer<UINT32> *AnswerSlot, SHELL_STATUS *Result) {
  *Result = SHELL_SUCCESS;
  // Any kept answer means yes; its value is not looked at.
  if (*AnswerSlot) {
    return true;
  }
  VOID *Response = nullptr;
  WaitForHiiPromptResponse(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, Level2HiiHandle,
                           &Response);
  PoolPointer<UINT32> Answer(Response);
  // A prompt that delivers no answer counts as cancel, so nothing is replaced without consent.
  UINT32 Value = Answer ? *Answer.Get() : ResponseCancel;
  if (Value == ResponseYes) {
    return true;
  }
  if (Value == ResponseNo) {
    return false;
  }
  if (Value == ResponseAll) {
    // Release hands the buffer over to the slot; otherwise Answer would free it on return. The
    // slot belongs to MvCommand, so the answer holds for later sources as well.
    AnswerSlot->Reset(Answer.Release());
    return true;
  }
  *Result = SHELL_ABORTED;
  return false;
}

// OneSourceArgument: the command names a single source, so an existing file may be replaced.
SHELL_STATUS MoveItemList(EFI_SHELL_FILE_INFO *List, PoolPointer<UINT32> *AnswerSlot,
                          const CHAR16 *DestinationArgument, bool OneSourceArgument) {
  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  PoolPointer<CHAR16> CwdWithSeparator(Cwd != nullptr ? JoinWide(Cwd, u"\\") : nullptr);
  CHAR16 *Unquoted = nullptr;
  EFI_STATUS Status = CopyWithoutQuotes(DestinationArgument, &Unquoted);
  PoolPointer<CHAR16> Destination(Unquoted);
  // A missing current directory is no error yet, since a destination with a mapping does not need
  // one. Only a failed join of an existing one is.
  if (EFI_ERROR(Status) || (Cwd != nullptr && !CwdWithSeparator)) {
    return Status == EFI_INVALID_PARAMETER ? SHELL_INVALID_PARAMETER : SHELL_OUT_OF_RESOURCES;
  }
  // Both tests are needed: one argument with a wildcard can match several files, which must not
  // all replace the same destination.
  bool Single = OneSourceArgument && CountFileEntries(List) == 1;
  CHAR16 *Resolved = nullptr;
  UINT64 DestinationAttribute = 0;
  SHELL_STATUS Result = ResolveMoveDestination(Destination.Get(), &Resolved, CwdWithSeparator.Get(),
                                               Single, &DestinationAttribute);
  PoolPointer<CHAR16> DestinationPath(Resolved);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  NormalizePath(DestinationPath.Get());
  for (EFI_SHELL_FILE_INFO &Source : FileEntries(List)) {
    if (IsExecutionBreakRequested()) {
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = &Source;
    if (IsDotName(Entry->FileName)) {
      continue;
    }
    // Inside a directory the item keeps its own name: "fs0:\dir\" and "a.txt" give
    // "fs0:\dir\a.txt". The separator is added only when neither side has one.
    bool IntoDirectory = !EFI_ERROR(IsDirectoryPath(DestinationPath.Get()));
    PoolPointer<CHAR16> Item(IntoDirectory ? JoinWide(DestinationPath.Get(),
                                                      EndsWithSeparator(DestinationPath.Get()) ||
                                                              Entry->FileName[0] == u'\\'
                                                          ? u""
                                                          : u"\\",
                                                      Entry->FileName)
                                           : JoinWide(DestinationPath.Get(), nullptr));
    if (!Item) {
      return SHELL_OUT_OF_RESOURCES;
    }
    UINT64 SourceAttribute = Entry->Info != nullptr ? Entry->Info->Attribute : 0;
    // A refused entry sets the result, but the remaining entries are still tried.
    if (!CheckMoveValidity(Entry->FullName, CwdWithSeparator.Get(), Item.Get(), SourceAttribute,
                           DestinationAttribute, Entry->Status)) {
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    PrintLevel2(STR_MV_OUTPUT, Entry->FullName, Item.Get());
    if (!EFI_ERROR(ProbeFilePattern(Item.Get()))) {
      SHELL_STATUS Answer = SHELL_SUCCESS;
      if (!MayReplace(AnswerSlot, &Answer)) {
        if (Answer == SHELL_ABORTED) {
          return SHELL_ABORTED;
        }
        continue;
      }
      // The old destination is removed only after the validity check and the consent, and before
      // either kind of move.
      DeleteFileIfPresent(Item.Get());
    }
    UINTN SourceMapping = MappingLength(Entry->FullName);
    UINTN DestinationMapping = MappingLength(DestinationPath.Get());
    // Lengths are compared first, so "fs1" and "fs10" differ even though the first three
    // characters agree. Different mappings need a copy, since a rename cannot leave its volume.
    if (SourceMapping != DestinationMapping ||
        CompareFirstChars(Entry->FullName, DestinationPath.Get(), SourceMapping) != 0) {
      PoolPointer<CHAR16> Target(
          JoinWide(IntoDirectory ? Item.Get() : DestinationPath.Get(), nullptr));
      if (!Target) {
        return SHELL_OUT_OF_RESOURCES;
      }
      UINTN Length = CountWideChars(Target.Get());
      // A new name such as "fs1:\new\" loses its trailing separator, so the copy gets a plain
      // target name.
      while (!IntoDirectory && Length > 0 && Target.Get()[Length - 1] == u'\\') {
        Target.Get()[--Length] = 0;
      }
      Status = MoveBetweenVolumes(Entry, Target.Get(), AnswerSlot);
    } else {
      Status = RenameInVolume(Entry, DestinationPath.Get());
      if (EFI_ERROR(Status)) {
        PrintLevel2(STR_GEN_ERR_UK, u"mv", Status);
      }
    }
    if (!EFI_ERROR(Status)) {
      PrintLevel2(STR_GEN_OK);
    } else {
      Result = StatusOfMove(Status);
    }
  }
  return Result;
}

} // namespace

// With one operand the matches move into the current directory; with more, the last operand is the
// destination for all the others. Both forms pass their open lists to MoveItemList and share one
// kept answer.
SHELL_STATUS EFIAPI MvCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"mv", Table, FALSE, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = CountPositionalArguments(Arguments.List);
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"mv");
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<UINT32> Kept;
  SHELL_STATUS Result = SHELL_SUCCESS;
  bool Broken = false;
  if (Count == 2) {
    const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
    if (Cwd == nullptr) {
      PrintLevel2(STR_GEN_NO_CWD, u"mv");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Source = GetPositionalArgument(Arguments.List, 1);
    FileListGuard List;
    if (EFI_ERROR(
            OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Slot())) ||
        !List) {
      PrintLevel2(STR_GEN_FILE_NF, u"mv", Source);
      return SHELL_NOT_FOUND;
    }
    PoolPointer<CHAR16> Destination(JoinWide(Cwd, u"\\"));
    if (!Destination) {
      PrintLevel2(STR_GEN_OUT_MEM, u"mv");
      return SHELL_OUT_OF_RESOURCES;
    }
    Result = MoveItemList(List.Get(), &Kept, Destination.Get(), true);
  } else {
    const CHAR16 *DestinationArgument = GetPositionalArgument(Arguments.List, Count - 1);
    // Index + 1 < Count leaves out the last positional, which is the destination.
    for (UINTN Index = 1; Index + 1 < Count; ++Index) {
      if (IsExecutionBreakRequested()) {
        Broken = true;
        break;
      }
      const CHAR16 *Source = GetPositionalArgument(Arguments.List, Index);
      FileListGuard List;
      if (EFI_ERROR(
              OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Slot())) ||
          !List) {
        PrintLevel2(STR_GEN_FILE_NF, u"mv", Source);
        Result = SHELL_NOT_FOUND;
        continue;
      }
      // Count 3 is the command name, one source and the destination, the only form here in which
      // an existing file may be replaced.
      SHELL_STATUS Moved = MoveItemList(List.Get(), &Kept, DestinationArgument, Count == 3);
      // A later success does not hide an earlier failure.
      Result = Result == SHELL_SUCCESS ? Moved : Result;
      // Closing can fail after the moves seemed to succeed; this is reported only when no other
      // error is already held.
      if (EFI_ERROR(List.Close()) && Result == SHELL_SUCCESS) {
        PrintLevel2(STR_GEN_FILE_ERROR, u"mv", GetPositionalArgument(Arguments.List, 1),
                    EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  // A break overrides any other result, whether it was seen in this loop or only inside
  // MoveItemList.
  return Broken || IsExecutionBreakRequested() ? SHELL_ABORTED : Result;
}
