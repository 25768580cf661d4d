// cp: copies files, and with -r directory trees, onto a file or into a directory, asking before
// it overwrites and checking the free space of the destination volume first.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

constexpr UINTN kCopyBlockBytes = 4096;

// Checking for a break consumes it; the command remembers one seen anywhere in its walk.
BOOLEAN CopyBreakSeen = FALSE;

bool BreakRequested() {
  CopyBreakSeen = CopyBreakSeen || IsExecutionBreakRequested();
  return CopyBreakSeen;
}

EFI_SHELL_FILE_INFO *EntryOf(ListLink *Link) {
  return reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
}

bool IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

bool IsDirectoryEntry(const EFI_SHELL_FILE_INFO *Entry) {
  return Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

bool HasColon(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    if (*Text == u':') {
      return true;
    }
  }
  return false;
}

UINTN CountEntries(EFI_SHELL_FILE_INFO *List) {
  UINTN Count = 0;
  if (List != nullptr) {
    for (ListLink *Link = PeekListFront(&List->Link); !IsListHead(&List->Link, Link);
         Link = StepListForward(&List->Link, Link)) {
      ++Count;
    }
  }
  return Count;
}

// TRUE when every directory above Path opens (the mapping itself is not opened).
bool ParentsExist(CHAR16 *Path) {
  for (UINTN At = 1; Path[At] != 0; ++At) {
    if (Path[At] != u'\\' || Path[At - 1] == u':') {
      continue;
    }
    Path[At] = 0;
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = OpenFileViaShell(Path, &Handle, EFI_FILE_MODE_READ, 0);
    Path[At] = u'\\';
    if (EFI_ERROR(Status)) {
      return false;
    }
    CloseFileViaShell(&Handle);
  }
  return true;
}

SHELL_STATUS CopyItemList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName, BOOLEAN Quiet,
                          BOOLEAN Recursive, UINT32 **AnswerSlot);

// Copies the bytes of the open Source into the open Destination in blocks.
SHELL_STATUS CopyFileBytes(SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Destination,
                           const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                           const CHAR16 *CommandName) {
  UINT64 SourceSize = 0;
  UINT64 DestinationSize = 0;
  GetFileSizeViaShell(Source, &SourceSize);
  GetFileSizeViaShell(Destination, &DestinationSize);
  UINT64 Needed = SourceSize > DestinationSize ? SourceSize - DestinationSize : 0;
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(Destination);
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<EFI_FILE_SYSTEM_INFO> Volume(ObtainZeroedPool(Size));
    if (!Volume) {
      PrintLevel2(STR_GEN_OUT_MEM, CommandName);
      return SHELL_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, Volume.Get())) &&
        Volume.Get()->FreeSpace < Needed) {
      PrintLevel2(STR_CP_DEST_FULL, CommandName);
      return SHELL_VOLUME_FULL;
    }
  }
  PoolPointer<UINT8> Block(ObtainPool(kCopyBlockBytes));
  if (!Block) {
    PrintLevel2(STR_GEN_OUT_MEM, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = kCopyBlockBytes;
  while (Read == kCopyBlockBytes) {
    if (BreakRequested()) {
      return SHELL_ABORTED;
    }
    Read = kCopyBlockBytes;
    EFI_STATUS Status = ReadFileViaShell(Source, &Read, Block.Get());
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_CP_READ_ERROR, CommandName, SourcePath);
      return SHELL_STATUS(Status & ~MAX_BIT);
    }
    UINTN Written = Read;
    Status = WriteFileViaShell(Destination, &Written, Block.Get());
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_CP_WRITE_ERROR, CommandName, DestinationPath);
      return SHELL_STATUS(Status & ~MAX_BIT);
    }
  }
  return SHELL_SUCCESS;
}

} // namespace

// Copies one file or directory (with its contents) from SourcePath to DestinationPath. The
// messages begin with CommandName; *AnswerSlot keeps an "all" or "cancel" answer.
SHELL_STATUS CopySingleItem(const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                            UINT32 **AnswerSlot, BOOLEAN Quiet, const CHAR16 *CommandName) {
  if (CompareWide(SourcePath, DestinationPath) == 0) {
    return SHELL_SUCCESS;
  }
  if (!Quiet && !EFI_ERROR(ProbeFilePattern(DestinationPath))) {
    if (*AnswerSlot == nullptr) {
      VOID *Response = nullptr;
      WaitForHiiPromptResponse(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, Level2HiiHandle,
                               &Response);
      PoolPointer<UINT32> Answer(Response);
      if (!Answer) {
        return SHELL_ABORTED;
      }
      switch (*Answer.Get()) {
      case ResponseYes:
        break;
      case ResponseNo:
        return SHELL_SUCCESS;
      case ResponseAll:
        *AnswerSlot = Answer.Release();
        break;
      case ResponseCancel:
        *AnswerSlot = Answer.Release();
        return SHELL_ABORTED;
      default:
        return SHELL_ABORTED;
      }
    } else if (**AnswerSlot != ResponseAll) {
      return SHELL_ABORTED;
    }
  }
  if (!EFI_ERROR(IsDirectoryPath(SourcePath))) {
    SHELL_FILE_HANDLE Created = nullptr;
    if (EFI_ERROR(MakeDirectoryViaShell(DestinationPath, &Created))) {
      PrintLevel2(STR_CP_DEST_DIR_FAIL, CommandName, DestinationPath);
      return SHELL_ACCESS_DENIED;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    PoolPointer<CHAR16> Pattern(JoinWide(SourcePath, u"\\*"));
    PoolPointer<CHAR16> Into(JoinWide(DestinationPath, u"\\"));
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (!Pattern || !Into) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (!EFI_ERROR(OpenFilesByPattern(Pattern.Get(), EFI_FILE_MODE_READ, &List)) &&
               List != nullptr) {
      Result = CopyItemList(List, Into.Get(), Quiet, TRUE, AnswerSlot);
      CloseFileList(&List);
    }
    CloseFileViaShell(&Created);
    return Result;
  }
  DeleteFileIfPresent(DestinationPath);
  SHELL_FILE_HANDLE Destination = nullptr;
  if (EFI_ERROR(OpenFileViaShell(DestinationPath, &Destination,
                                 EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                 0))) {
    PrintLevel2(STR_CP_DEST_OPEN_FAIL, CommandName, DestinationPath);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_FILE_HANDLE Source = nullptr;
  if (EFI_ERROR(OpenFileViaShell(SourcePath, &Source, EFI_FILE_MODE_READ, 0))) {
    CloseFileViaShell(&Destination);
    PrintLevel2(STR_CP_SRC_OPEN_FAIL, CommandName, SourcePath);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result =
      CopyFileBytes(Source, Destination, SourcePath, DestinationPath, CommandName);
  CloseFileViaShell(&Source);
  CloseFileViaShell(&Destination);
  return Result;
}

namespace {

// The destination path of Entry, or NULL after printing why there is none (*Result says what
// to return).
CHAR16 *BuildItemDestination(const EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Destination,
                             const CHAR16 *Cwd, bool IntoDirectory, SHELL_STATUS *Result) {
  *Result = SHELL_OUT_OF_RESOURCES;
  bool NeedsCwd = !HasColon(Destination);
  if (NeedsCwd && Cwd == nullptr) {
    PrintLevel2(STR_GEN_DIR_NF, u"cp", Destination);
    *Result = SHELL_INVALID_PARAMETER;
    return nullptr;
  }
  if (!IntoDirectory) {
    if (!NeedsCwd) {
      return JoinWide(Destination, nullptr);
    }
    return JoinWide(Cwd, Destination[0] == u'\\' ? u"" : u"\\", Destination);
  }
  PoolPointer<CHAR16> Directory;
  if (Destination[0] == u'\\') {
    PoolPointer<CHAR16> Root(MappingRoot(Cwd));
    Directory.Reset(Root ? JoinWide(Root.Get(), Destination + 1) : nullptr);
  } else if (!NeedsCwd) {
    Directory.Reset(JoinWide(Destination, nullptr));
  } else {
    Directory.Reset(JoinWide(Cwd, u"\\", Destination));
  }
  if (!Directory) {
    return nullptr;
  }
  UINTN Length = CountWideChars(Directory.Get());
  bool DirectoryEnds = Length > 0 && Directory.Get()[Length - 1] == u'\\';
  const CHAR16 *Name = Entry->FileName;
  if (DirectoryEnds && Name[0] == u'\\') {
    ++Name;
  }
  return JoinWide(Directory.Get(), DirectoryEnds || Name[0] == u'\\' ? u"" : u"\\", Name);
}

SHELL_STATUS CopyItemList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName, BOOLEAN Quiet,
                          BOOLEAN Recursive, UINT32 **AnswerSlot) {
  UINT32 *TopAnswer = nullptr;
  bool TopCall = AnswerSlot == nullptr;
  if (TopCall) {
    AnswerSlot = &TopAnswer;
  }
  // The top call frees the answer it kept, whatever path it returns by.
  struct AnswerGuard {
    UINT32 **Slot;
    ~AnswerGuard() {
      if (*Slot != nullptr) {
        ReleasePool(*Slot);
      }
    }
  } Guard{&TopAnswer};

  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  CHAR16 *Unquoted = nullptr;
  EFI_STATUS Status = CopyWithoutQuotes(DestinationName, &Unquoted);
  PoolPointer<CHAR16> Destination(Unquoted);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  bool DestinationIsDirectory = !EFI_ERROR(IsDirectoryPath(Destination.Get()));
  UINTN Count = CountEntries(List);
  if (!DestinationIsDirectory && Count > 1) {
    PrintLevel2(STR_GEN_NOT_DIR, u"cp", Destination.Get());
    return SHELL_INVALID_PARAMETER;
  }
  for (ListLink *Link = PeekListFront(&List->Link); !IsListHead(&List->Link, Link);
       Link = StepListForward(&List->Link, Link)) {
    EFI_SHELL_FILE_INFO *Entry = EntryOf(Link);
    if (IsDotName(Entry->FileName) || !IsDirectoryEntry(Entry)) {
      continue;
    }
    if (!Recursive) {
      PrintLevel2(STR_CP_DIR_REQ_R, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    if (!DestinationIsDirectory) {
      PrintLevel2(STR_GEN_NOT_DIR, u"cp", Destination.Get());
      return SHELL_INVALID_PARAMETER;
    }
  }
  for (ListLink *Link = PeekListFront(&List->Link); !IsListHead(&List->Link, Link);
       Link = StepListForward(&List->Link, Link)) {
    if (BreakRequested()) {
      return SHELL_SUCCESS;
    }
    EFI_SHELL_FILE_INFO *Entry = EntryOf(Link);
    if (IsDotName(Entry->FileName)) {
      continue;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    PoolPointer<CHAR16> Path(BuildItemDestination(Entry, Destination.Get(), Cwd,
                                                  Count != 1 || DestinationIsDirectory, &Result));
    if (!Path) {
      return Result;
    }
    if (!ParentsExist(Path.Get())) {
      PrintLevel2(STR_CP_DEST_NOT_EXIST, u"cp", Path.Get());
      return SHELL_DEVICE_ERROR;
    }
    // Prefixes count only on a '\' boundary: fs0:\a\bb is not inside fs0:\a\b.
    if (IsDirectoryEntry(Entry) && !EFI_ERROR(IsDirectoryPath(Path.Get())) &&
        IsPathInside(Entry->FullName, Path.Get())) {
      PrintLevel2(STR_CP_PARENT, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    if (StriColl(Entry->FullName, Path.Get()) == 0 || IsPathInside(Path.Get(), Entry->FullName)) {
      PrintLevel2(STR_CP_SAME, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    NormalizePath(Path.Get());
    if (!Quiet) {
      PrintLevel2(STR_CP_OUTPUT, Entry->FullName, Path.Get());
    }
    Result = CopySingleItem(Entry->FullName, Path.Get(), AnswerSlot, Quiet, u"cp");
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (TopCall) {
    PrintLevel2(STR_GEN_OK);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ResolveCopyDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName,
                                    BOOLEAN Quiet, BOOLEAN Recursive) {
  EFI_SHELL_FILE_INFO *Matches = nullptr;
  if (EFI_ERROR(OpenFilesByPattern(DestinationName, EFI_FILE_MODE_READ, &Matches)) ||
      Matches == nullptr) {
    return CopyItemList(List, DestinationName, Quiet, Recursive, nullptr);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (CountEntries(Matches) > 1) {
    PrintLevel2(STR_GEN_AMBIG, u"cp", DestinationName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    EFI_SHELL_FILE_INFO *Match = EntryOf(PeekListFront(&Matches->Link));
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Match->Handle));
    if (Info && (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
      PrintLevel2(STR_CP_DEST_RO, u"cp");
      Result = SHELL_ACCESS_DENIED;
    } else {
      Result = CopyItemList(List, Match->FullName, Quiet, Recursive, nullptr);
    }
  }
  CloseFileList(&Matches);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI CpCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-r", OptionKind::Flag}, {u"-q", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  Level2Arguments Arguments;
  CopyBreakSeen = FALSE;
  if (!StartLevel2Command(u"cp", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  BOOLEAN Quiet = BoundShellProtocol->BatchIsActive() || HasOption(Arguments.List, u"-q");
  BOOLEAN Recursive = HasOption(Arguments.List, u"-r");
  UINTN Count = CountPositionalArguments(Arguments.List);
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Count == 2) {
    const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
    if (Cwd == nullptr) {
      PrintLevel2(STR_GEN_NO_CWD, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Source = GetPositionalArgument(Arguments.List, 1);
    if (EFI_ERROR(OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
        CountEntries(List) == 0) {
      PrintLevel2(STR_GEN_FILE_NF, u"cp", Source);
      if (List != nullptr) {
        CloseFileList(&List);
      }
      return SHELL_NOT_FOUND;
    }
    PoolPointer<CHAR16> Destination(JoinWide(Cwd, nullptr));
    if (!Destination) {
      PrintLevel2(STR_GEN_OUT_MEM, u"cp");
      CloseFileList(&List);
      return SHELL_OUT_OF_RESOURCES;
    }
    Result = ResolveCopyDestination(List, Destination.Get(), Quiet, Recursive);
    CloseFileList(&List);
  } else {
    const CHAR16 *DestinationArgument = GetPositionalArgument(Arguments.List, Count - 1);
    for (UINTN Index = 1; Index + 1 < Count && !BreakRequested(); ++Index) {
      const CHAR16 *Source = GetPositionalArgument(Arguments.List, Index);
      UINTN Before = CountEntries(List);
      if (EFI_ERROR(OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          CountEntries(List) == Before) {
        PrintLevel2(STR_GEN_FILE_NF, u"cp", Source);
        if (List != nullptr) {
          CloseFileList(&List);
        }
        return SHELL_NOT_FOUND;
      }
    }
    if (List == nullptr) {
      return SHELL_SUCCESS;
    }
    PoolPointer<CHAR16> Destination(JoinWide(DestinationArgument, nullptr));
    if (!Destination) {
      CloseFileList(&List);
      return SHELL_OUT_OF_RESOURCES;
    }
    NormalizeArgumentPath(Destination.Get());
    Result = ResolveCopyDestination(List, Destination.Get(), Quiet, Recursive);
    if (EFI_ERROR(CloseFileList(&List)) && Result == SHELL_SUCCESS) {
      PrintLevel2(STR_GEN_FILE_ERROR, u"cp", DestinationArgument, EFI_ACCESS_DENIED);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  return BreakRequested() ? SHELL_ABORTED : Result;
}
