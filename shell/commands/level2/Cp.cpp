// cp: copies files, and with -r directory trees, onto a file or into a directory, asking before
// it overwrites and checking the free space of the destination volume first.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// A file is copied in blocks of its own size (one more byte, so that the first read already
// meets the end), between these bounds: few calls for a large file, little memory for a small one.
constexpr UINTN kMinCopyBlockBytes = 4096;
constexpr UINTN kMaxCopyBlockBytes = 1024 * 1024;

// Checking for a break consumes it; the command remembers one seen anywhere in its walk.
BOOLEAN CopyBreakSeen = FALSE;
// How many directories down the walk of cp -r (or mv's copy) is.
UINTN CopyDepth = 0;

// Once a break is seen the shell is not asked again, so each later call, up to CpCommand's last
// line, still answers TRUE.
bool BreakRequested() {
  CopyBreakSeen = CopyBreakSeen || IsExecutionBreakRequested();
  return CopyBreakSeen;
}

bool IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0);
}

// An entry without Info counts as no directory here; CopyItemList passes such an entry on as
// SourceKind::Unknown so that CopyItem finds out.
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

// Characters of Path before its last '\' (0 when it has none).
UINTN ParentTextLength(const CHAR16 *Path) {
  // For fs0:\a\b the last '\' is at index 6, so the result is 6 and the parent text is fs0:\a.
  UINTN Length = 0;
  for (UINTN At = 0; Path[At] != 0; ++At) {
    Length = Path[At] == u'\\' ? At : Length;
  }
  return Length;
}

// TRUE when every directory above Path opens (the mapping itself is not opened).
bool ParentsExist(CHAR16 *Path) {
  // Starts at 1 so that Path[At - 1] exists. For fs0:\a\b\c it opens fs0:\a and then fs0:\a\b; the
  // '\' after the colon is passed over, and c itself is not tried.
  for (UINTN At = 1; Path[At] != 0; ++At) {
    if (Path[At] != u'\\' || Path[At - 1] == u':') {
      continue;
    }
    // Cuts Path short in place instead of copying it, so the buffer must be writable. The '\' is
    // put back before the status is looked at, which leaves Path whole on either way out.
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

// Declared ahead because CopyItem and CopyItemList call each other, once per directory level. A
// NULL AnswerSlot marks the top call.
SHELL_STATUS CopyItemList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName, BOOLEAN Quiet,
                          BOOLEAN Recursive, PoolPointer<UINT32> *AnswerSlot);

// The entries of the directory Pattern ("...\\*") names, as OpenFilesByPattern lists them but
// without a handle per entry: the walk opens each file when it copies it, and a handle held per
// entry until the folder is done keeps one open file per entry. As there, a folder none of whose
// entries opens gives no list. Patterns the shell's own search cannot take go through
// OpenFilesByPattern.
EFI_STATUS ListFolderEntries(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
  // The direct search is used for a pattern that names its mapping and holds no quotes.
  bool Plain = BoundShellProtocol != nullptr && HasColon(Pattern);
  for (const CHAR16 *C = Pattern; Plain && *C != 0; ++C) {
    Plain = *C != u'"';
  }
  if (!Plain) {
    return OpenFilesByPattern(Pattern, EFI_FILE_MODE_READ, List);
  }
  EFI_STATUS Status = BoundShellProtocol->FindFiles(Pattern, List);
  if (*List == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Dup = BoundShellProtocol->RemoveDupInFileList(List);
  // An error of the search itself takes precedence over one from removing duplicates.
  if (!EFI_ERROR(Status)) {
    Status = Dup;
  }
  // A list head without entries is freed here, so the caller does not get a list with nothing in
  // it.
  if (IsListVacant(&(*List)->Link)) {
    CloseFileList(List);
    return EFI_NOT_FOUND;
  }
  // The list is left in *List on this and the last return; CopyItem's guard owns it from there.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Mostly the first entry (the folder's "." or its first file) opens.
  for (EFI_SHELL_FILE_INFO &Entry : FileEntries(*List)) {
    // One entry that opens is enough. Its handle is closed at once, as CopyItem opens the file
    // again by path.
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(OpenFileViaShell(Entry.FullName, &Handle, EFI_FILE_MODE_READ, 0))) {
      CloseFileViaShell(&Handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Copies the bytes of the open Source into the open Destination in blocks.
SHELL_STATUS CopyFileBytes(SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Destination,
                           const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                           const CHAR16 *CommandName) {
  UINT64 SourceSize = 0;
  UINT64 DestinationSize = 0;
  GetFileSizeViaShell(Source, &SourceSize);
  GetFileSizeViaShell(Destination, &DestinationSize);
  // The space the destination has to grow by: 10000 bytes over 4000 need 6000 more. A source that
  // is no larger gives 0, where the plain unsigned difference would wrap.
  UINT64 Needed = SourceSize > DestinationSize ? SourceSize - DestinationSize : 0;
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(Destination);
  UINTN Size = 0;
  // The call without a buffer asks for the record's size, since the volume label makes it
  // variable. With any other status the space check is left out and the copy goes ahead.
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
  // A 10000-byte file gets a 10001-byte block: the first read comes back short and the loop ends
  // after one write. A 3 MiB file gets 1 MiB blocks: three full reads, then a fourth of 0 bytes
  // that ends it. The cast is made below the upper bound, so it loses nothing.
  UINTN BlockBytes = SourceSize >= kMaxCopyBlockBytes ? kMaxCopyBlockBytes : UINTN(SourceSize) + 1;
  BlockBytes = BlockBytes < kMinCopyBlockBytes ? kMinCopyBlockBytes : BlockBytes;
  PoolPointer<UINT8> Block(ObtainPool(BlockBytes));
  if (!Block) {
    PrintLevel2(STR_GEN_OUT_MEM, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Set to a full block so that the loop is entered; after that a short read is what ends it.
  UINTN Read = BlockBytes;
  while (Read == BlockBytes) {
    if (BreakRequested()) {
      return SHELL_ABORTED;
    }
    // Read goes in as the buffer size and comes back as the bytes read, so it is set anew for each
    // round.
    Read = BlockBytes;
    EFI_STATUS Status = ReadFileViaShell(Source, &Read, Block.Get());
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_CP_READ_ERROR, CommandName, SourcePath);
      // Drops the error bit to turn the EFI status into the shell code of the same number:
      // EFI_DEVICE_ERROR becomes 7, SHELL_DEVICE_ERROR.
      return SHELL_STATUS(Status & ~MAX_BIT);
    }
    // A separate variable, because the write may change its count while the loop condition still
    // needs Read.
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

namespace {

// What CopySingleItem does; SourceKind says whether the source is a directory when a listing
// already told (SourceKind::Unknown: it is asked).
enum class SourceKind { Unknown, File, Directory };
SHELL_STATUS CopyItem(const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                      PoolPointer<UINT32> *AnswerSlot, BOOLEAN Quiet, const CHAR16 *CommandName,
                      SourceKind Kind);

} // namespace

// Copies one file or directory (with its contents) from SourcePath to DestinationPath. The
// messages begin with CommandName; *AnswerSlot keeps an "all" or "cancel" answer.
SHELL_STATUS CopySingleItem(const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                            PoolPointer<UINT32> *AnswerSlot, BOOLEAN Quiet,
                            const CHAR16 *CommandName) {
  return CopyItem(SourcePath, DestinationPath, AnswerSlot, Quiet, CommandName, SourceKind::Unknown);
}

namespace {

SHELL_STATUS CopyItem(const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                      PoolPointer<UINT32> *AnswerSlot, BOOLEAN Quiet, const CHAR16 *CommandName,
                      SourceKind Kind) {
  // Has to come before the delete further down, which would otherwise remove the source itself.
  if (CompareWide(SourcePath, DestinationPath) == 0) {
    return SHELL_SUCCESS;
  }
  if (!Quiet && !EFI_ERROR(ProbeFilePattern(DestinationPath))) {
    // An empty slot means that no lasting answer was given yet, so the user is asked for this
    // item.
    if (!*AnswerSlot) {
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
        // Skips this item alone: success lets CopyItemList go on with the next one.
        return SHELL_SUCCESS;
      case ResponseAll:
        AnswerSlot->Reset(Answer.Release());
        break;
      case ResponseCancel:
        // Kept in the slot like "all", so that a later item sharing it is refused without a new
        // question.
        AnswerSlot->Reset(Answer.Release());
        return SHELL_ABORTED;
      default:
        return SHELL_ABORTED;
      }
    } else if (*AnswerSlot->Get() != ResponseAll) {
      // A kept answer other than "all" is a cancel.
      return SHELL_ABORTED;
    }
  }
  bool IsDirectory = Kind == SourceKind::Unknown ? !EFI_ERROR(IsDirectoryPath(SourcePath))
                                                 : Kind == SourceKind::Directory;
  if (IsDirectory) {
    SHELL_FILE_HANDLE Directory = nullptr;
    if (EFI_ERROR(MakeDirectoryViaShell(DestinationPath, &Directory))) {
      PrintLevel2(STR_CP_DEST_DIR_FAIL, CommandName, DestinationPath);
      return SHELL_ACCESS_DENIED;
    }
    // Closed once the contents are copied, whatever path that ends by.
    ShellFileGuard Created(Directory);
    PoolPointer<CHAR16> Pattern(JoinWide(SourcePath, u"\\*"));
    PoolPointer<CHAR16> Into(JoinWide(DestinationPath, u"\\"));
    if (!Pattern || !Into) {
      return SHELL_OUT_OF_RESOURCES;
    }
    FileListGuard List;
    if (EFI_ERROR(ListFolderEntries(Pattern.Get(), List.Slot())) || !List) {
      // A source folder with nothing to list is done once its directory has been made.
      return SHELL_SUCCESS;
    }
    // Limits the recursion before another level is entered. The counter is raised and lowered
    // around the one nested call, so it is back at its old value whatever that call returns.
    if (CopyDepth == kMaxTreeDepth) {
      PrintLevel2(STR_GEN_TREE_TOO_DEEP, CommandName, UINT32(kMaxTreeDepth), SourcePath);
      return SHELL_ABORTED;
    }
    ++CopyDepth;
    // Passing the slot on makes this a nested call: one answer holds for the tree, and the closing
    // message is left to the top. Recursive is TRUE because a directory is already being copied.
    SHELL_STATUS Result = CopyItemList(List.Get(), Into.Get(), Quiet, TRUE, AnswerSlot);
    --CopyDepth;
    return Result;
  }
  // Opening with the create mode does not shorten an existing file: 1000 bytes written over 4000
  // would leave the last 3000 of the old content behind.
  DeleteFileIfPresent(DestinationPath);
  SHELL_FILE_HANDLE Opened = nullptr;
  if (EFI_ERROR(OpenFileViaShell(DestinationPath, &Opened,
                                 EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                 0))) {
    PrintLevel2(STR_CP_DEST_OPEN_FAIL, CommandName, DestinationPath);
    return SHELL_ACCESS_DENIED;
  }
  ShellFileGuard Destination(Opened);
  // The guard owns the first handle now; the variable is reused for the source.
  Opened = nullptr;
  if (EFI_ERROR(OpenFileViaShell(SourcePath, &Opened, EFI_FILE_MODE_READ, 0))) {
    Destination.Close();
    PrintLevel2(STR_CP_SRC_OPEN_FAIL, CommandName, SourcePath);
    return SHELL_ACCESS_DENIED;
  }
  ShellFileGuard Source(Opened);
  return CopyFileBytes(Source.Get(), Destination.Get(), SourcePath, DestinationPath, CommandName);
}

// The destination path of Entry, or NULL after printing why there is none (*Result says what
// to return).
CHAR16 *BuildItemDestination(const EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Destination,
                             const CHAR16 *Cwd, bool IntoDirectory, SHELL_STATUS *Result) {
  *Result = SHELL_OUT_OF_RESOURCES;
  // A destination with a colon names its own mapping, so the current directory is needed just for
  // one without.
  bool NeedsCwd = !HasColon(Destination);
  if (NeedsCwd && Cwd == nullptr) {
    PrintLevel2(STR_GEN_DIR_NF, u"cp", Destination);
    *Result = SHELL_INVALID_PARAMETER;
    return nullptr;
  }
  // The destination is then the new name itself, and the entry's own name plays no part.
  if (!IntoDirectory) {
    if (!NeedsCwd) {
      return JoinWide(Destination, nullptr);
    }
    return JoinWide(Cwd, Destination[0] == u'\\' ? u"" : u"\\", Destination);
  }
  PoolPointer<CHAR16> Directory;
  if (Destination[0] == u'\\') {
    PoolPointer<CHAR16> Root(MappingRoot(Cwd));
    // Skips the leading '\' of Destination, which is taken from the root of the current mapping
    // and not from the current directory.
    Directory.Reset(Root ? JoinWide(Root.Get(), Destination + 1) : nullptr);
  } else if (!NeedsCwd) {
    Directory.Reset(JoinWide(Destination, nullptr));
  } else {
    Directory.Reset(JoinWide(Cwd, u"\\", Destination));
  }
  if (!Directory) {
    // *Result still holds the out-of-resources value set at the start, which also covers a join
    // that fails in the last line.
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

// Checks the entries as a group first, then builds a destination for each one, tests it against
// the source and copies it through CopyItem, which comes back here for a directory's contents. The
// first item that fails ends the list.
SHELL_STATUS CopyItemList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName, BOOLEAN Quiet,
                          BOOLEAN Recursive, PoolPointer<UINT32> *AnswerSlot) {
  // The top call keeps the answer for the whole walk and frees it, whatever path it returns by.
  PoolPointer<UINT32> TopAnswer;
  bool TopCall = AnswerSlot == nullptr;
  if (TopCall) {
    AnswerSlot = &TopAnswer;
  }

  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  CHAR16 *Unquoted = nullptr;
  EFI_STATUS Status = CopyWithoutQuotes(DestinationName, &Unquoted);
  PoolPointer<CHAR16> Destination(Unquoted);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  bool DestinationIsDirectory = !EFI_ERROR(IsDirectoryPath(Destination.Get()));
  UINTN Count = CountFileEntries(List);
  // Several sources cannot share one file name, so they need an existing directory.
  if (!DestinationIsDirectory && Count > 1) {
    PrintLevel2(STR_GEN_NOT_DIR, u"cp", Destination.Get());
    return SHELL_INVALID_PARAMETER;
  }
  // Goes through the list before anything is copied, so that a directory without -r, or one aimed
  // at a file, is refused before the first file is written.
  for (EFI_SHELL_FILE_INFO &Entry : FileEntries(List)) {
    if (IsDotName(Entry.FileName) || !IsDirectoryEntry(&Entry)) {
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
  PoolPointer<CHAR16> VerifiedParent;
  for (EFI_SHELL_FILE_INFO &Item : FileEntries(List)) {
    if (BreakRequested()) {
      // Success is enough here: the break is remembered, and CpCommand turns it into
      // SHELL_ABORTED.
      return SHELL_SUCCESS;
    }
    EFI_SHELL_FILE_INFO *Entry = &Item;
    if (IsDotName(Entry->FileName)) {
      continue;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    PoolPointer<CHAR16> Path(BuildItemDestination(Entry, Destination.Get(), Cwd,
                                                  Count != 1 || DestinationIsDirectory, &Result));
    if (!Path) {
      return Result;
    }
    // The items of one list mostly share their destination's folder: it is checked once.
    UINTN ParentLength = ParentTextLength(Path.Get());
    // Both the length and the characters must agree; with the characters alone, a known fs0:\ab
    // would pass for the parent fs0:\a.
    bool ParentKnown = VerifiedParent && CountWideChars(VerifiedParent.Get()) == ParentLength &&
                       CompareWideCount(VerifiedParent.Get(), Path.Get(), ParentLength) == 0;
    if (!ParentKnown && !ParentsExist(Path.Get())) {
      PrintLevel2(STR_CP_DEST_NOT_EXIST, u"cp", Path.Get());
      return SHELL_DEVICE_ERROR;
    }
    // Reached when ParentsExist has just succeeded. The text before the last '\' is stored for the
    // next item; with no '\' there is no parent to store.
    if (!ParentKnown && ParentLength > 0) {
      CHAR16 *Parent = nullptr;
      VerifiedParent.Reset(GrowString(&Parent, nullptr, Path.Get(), ParentLength));
    }
    // Prefixes count only on a '\' boundary: fs0:\a\bb is not inside fs0:\a\b.
    if (IsDirectoryEntry(Entry) && !EFI_ERROR(IsDirectoryPath(Path.Get())) &&
        IsPathInside(Entry->FullName, Path.Get())) {
      PrintLevel2(STR_CP_PARENT, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    // Copying a folder into itself, such as fs0:\a to fs0:\a\b, would keep adding to the tree
    // being read.
    if (StriColl(Entry->FullName, Path.Get()) == 0 || IsPathInside(Path.Get(), Entry->FullName)) {
      PrintLevel2(STR_CP_SAME, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    NormalizePath(Path.Get());
    if (!Quiet) {
      PrintLevel2(STR_CP_OUTPUT, Entry->FullName, Path.Get());
    }
    // The listing's attributes spare CopyItem a directory test per item; without Info it has to
    // ask.
    SourceKind Kind = Entry->Info == nullptr    ? SourceKind::Unknown
                      : IsDirectoryEntry(Entry) ? SourceKind::Directory
                                                : SourceKind::File;
    Result = CopyItem(Entry->FullName, Path.Get(), AnswerSlot, Quiet, u"cp", Kind);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  // Nested calls stay silent, so the message appears once for each walk.
  if (TopCall) {
    PrintLevel2(STR_GEN_OK);
  }
  return SHELL_SUCCESS;
}

// Settles what the destination means before the copy: it is opened as a pattern, so it may hold
// wildcards as long as one entry matches.
SHELL_STATUS ResolveCopyDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestinationName,
                                    BOOLEAN Quiet, BOOLEAN Recursive) {
  FileListGuard Matches;
  if (EFI_ERROR(OpenFilesByPattern(DestinationName, EFI_FILE_MODE_READ, Matches.Slot())) ||
      !Matches) {
    // Nothing opens under that name, so it is taken literally, as for a file yet to be created.
    return CopyItemList(List, DestinationName, Quiet, Recursive, nullptr);
  }
  if (CountFileEntries(Matches.Get()) > 1) {
    PrintLevel2(STR_GEN_AMBIG, u"cp", DestinationName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO &Match = *FileEntries(Matches.Get()).begin();
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Match.Handle));
  // When the file information cannot be read this test is skipped and the copy goes on.
  if (Info && (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    PrintLevel2(STR_CP_DEST_RO, u"cp");
    return SHELL_ACCESS_DENIED;
  }
  // The match's full name replaces the typed one, so no wildcard reaches the path building.
  return CopyItemList(List, Match.FullName, Quiet, Recursive, nullptr);
}

} // namespace

SHELL_STATUS EFIAPI CpCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-r", OptionKind::Flag}, {u"-q", OptionKind::Flag}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  // The flag outlives a run, so a break from an earlier cp would otherwise stop this one at once.
  CopyBreakSeen = FALSE;
  if (!StartLevel2Command(u"cp", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  // A running script is quiet even without -q, so it does not stop at the overwrite question.
  BOOLEAN Quiet = BoundShellProtocol->BatchIsActive() || HasOption(Arguments.List, u"-q");
  BOOLEAN Recursive = HasOption(Arguments.List, u"-r");
  UINTN Count = CountPositionalArguments(Arguments.List);
  if (Count < 2) {
    PrintLevel2(STR_GEN_TOO_FEW, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  FileListGuard List;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The count includes the command name, so 2 means a source alone; the current directory is then
  // the destination.
  if (Count == 2) {
    const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
    if (Cwd == nullptr) {
      PrintLevel2(STR_GEN_NO_CWD, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Source = GetPositionalArgument(Arguments.List, 1);
    if (EFI_ERROR(
            OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Slot())) ||
        CountFileEntries(List.Get()) == 0) {
      PrintLevel2(STR_GEN_FILE_NF, u"cp", Source);
      return SHELL_NOT_FOUND;
    }
    PoolPointer<CHAR16> Destination(JoinWide(Cwd, nullptr));
    if (!Destination) {
      PrintLevel2(STR_GEN_OUT_MEM, u"cp");
      return SHELL_OUT_OF_RESOURCES;
    }
    Result = ResolveCopyDestination(List.Get(), Destination.Get(), Quiet, Recursive);
    List.Close();
  } else {
    const CHAR16 *DestinationArgument = GetPositionalArgument(Arguments.List, Count - 1);
    // Stops before the last argument, the destination: for cp a b d the count is 4 and the indexes
    // 1 and 2 are sources.
    for (UINTN Index = 1; Index + 1 < Count && !BreakRequested(); ++Index) {
      const CHAR16 *Source = GetPositionalArgument(Arguments.List, Index);
      // The sources are collected in one list, so a pattern that matches nothing shows as an
      // unchanged count: with 3 entries from the first source, the second must bring more than 3.
      UINTN Before = CountFileEntries(List.Get());
      if (EFI_ERROR(
              OpenFilesByPattern(Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Slot())) ||
          CountFileEntries(List.Get()) == Before) {
        PrintLevel2(STR_GEN_FILE_NF, u"cp", Source);
        // Copying starts after the whole loop, so one missing source means that none is copied.
        return SHELL_NOT_FOUND;
      }
    }
    if (!List) {
      return SHELL_SUCCESS;
    }
    PoolPointer<CHAR16> Destination(JoinWide(DestinationArgument, nullptr));
    if (!Destination) {
      return SHELL_OUT_OF_RESOURCES;
    }
    NormalizeArgumentPath(Destination.Get());
    Result = ResolveCopyDestination(List.Get(), Destination.Get(), Quiet, Recursive);
    // A failure to close is reported when the copy itself went well; otherwise the copy's own
    // status is kept.
    if (EFI_ERROR(List.Close()) && Result == SHELL_SUCCESS) {
      PrintLevel2(STR_GEN_FILE_ERROR, u"cp", DestinationArgument, EFI_ACCESS_DENIED);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  // A break overrides the result, because CopyItemList ends with success when it sees one.
  return BreakRequested() ? SHELL_ABORTED : Result;
}
