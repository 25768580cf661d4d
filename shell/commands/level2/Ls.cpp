// ls: lists directories and the files that match a pattern, through subdirectories, by
// attribute, as text or as standard-format records.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/commands/level2/TimeZoneAdjust.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/FileListOrder.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Resolves the command's argument into a directory and a name pattern, then walks from that
// directory and prints the matching entries as text or as records. LsCommand fills one Listing
// with the options and pattern and passes it by reference through the whole walk. ListDirectory
// prints the matches of one directory and, with -r, hands over to ListSubdirectories, which calls
// ListDirectory again for each child. Listing::Found collects over all levels whether anything was
// shown, and the top call uses it to tell an empty result from a listing. Counters, by contrast,
// start afresh in each directory.
constexpr UINT64 kAllAttributes = 0x37;

struct AttributeLetter {
  CHAR16 Letter;
  UINT64 Bit;
};

// The five bits add up to kAllAttributes: 0x20 + 0x10 + 0x04 + 0x02 + 0x01 = 0x37. A letter added
// here needs that constant and the count of 5 in IsShown changed with it.
constexpr AttributeLetter kLetters[] = {
    {u'a', EFI_FILE_ARCHIVE}, {u'd', EFI_FILE_DIRECTORY}, {u's', EFI_FILE_SYSTEM},
    {u'h', EFI_FILE_HIDDEN},  {u'r', EFI_FILE_READ_ONLY},
};

// What one walk shares: the options and the flag that something was shown anywhere.
struct Listing {
  BOOLEAN Recursive;
  UINTN Depth; // of the directory being listed below the first
  // Zero means that no -a was given, which IsShown treats as a filter of its own, not as "no bits
  // required".
  UINT64 Mask;
  // Tells a bare -a (0 letters) from all five letters spelled out; both leave the same Mask.
  UINTN LetterCount;
  BOOLEAN Sfo;
  // Borrowed from LsCommand, whose pool string must outlive the walk.
  const CHAR16 *Pattern;
  // Set at any depth and not cleared during the walk; only the top call judges by it.
  bool Found;
};

// Totals of one directory's text listing. Record output leaves them at zero, since PrintFileEntry
// returns before counting.
struct Counters {
  UINT64 Files = 0;
  UINT64 Bytes = 0;
  UINT64 Directories = 0;
};

bool EndsWithExecutableSuffix(const CHAR16 *Name) {
  UINTN Length = CountWideChars(Name);
  // Keeps Name + Length - 4 from pointing before the start of a short name.
  if (Length < 4) {
    return false;
  }
  return StriColl(Name + Length - 4, u".efi") == 0 || StriColl(Name + Length - 4, u".nsh") == 0;
}

void PrintDirectoryHeader(const CHAR16 *Path) {
  PoolPointer<CHAR16> Absolute(BuildAbsolutePath(Path));
  if (Absolute) {
    PrintLevel2AtLineStart(STR_LS_HEADER_LINE1, Absolute.Get());
  }
}

void PrintDirectorySummary(const Counters &Count) {
  PrintLevel2(STR_LS_FOOTER_LINE, Count.Files, Count.Bytes, Count.Directories);
}

// Gives an empty string for a clear bit, so the record's format always receives the same number of
// arguments.
const CHAR16 *Flag(UINT64 Attribute, UINT64 Bit, const CHAR16 *Letter) {
  return (Attribute & Bit) != 0 ? Letter : u"";
}

void PrintFileEntry(BOOLEAN Sfo, const EFI_SHELL_FILE_INFO *Entry, Counters &Count) {
  const EFI_FILE_INFO *Info = Entry->Info;
  UINT64 A = Info->Attribute;
  if (Sfo) {
    const EFI_TIME &C = Info->CreateTime;
    const EFI_TIME &L = Info->LastAccessTime;
    const EFI_TIME &M = Info->ModificationTime;
    // The time fields are narrower than UINTN and would travel through the variadic call as int,
    // hence the casts. The argument order has to follow the format string.
    PrintLevel2AtLineStart(STR_LS_SFO_FILEINFO, Entry->FullName, Info->FileSize, Info->PhysicalSize,
                           Flag(A, EFI_FILE_ARCHIVE, u"a"), Flag(A, EFI_FILE_DIRECTORY, u"d"),
                           Flag(A, EFI_FILE_HIDDEN, u"h"), Flag(A, EFI_FILE_READ_ONLY, u"r"),
                           Flag(A, EFI_FILE_SYSTEM, u"s"), UINTN(C.Hour), UINTN(C.Minute),
                           UINTN(C.Second), UINTN(C.Day), UINTN(C.Month), UINTN(C.Year),
                           UINTN(L.Hour), UINTN(L.Minute), UINTN(L.Second), UINTN(L.Day),
                           UINTN(L.Month), UINTN(L.Year), UINTN(M.Hour), UINTN(M.Minute),
                           UINTN(M.Second), UINTN(M.Day), UINTN(M.Month), UINTN(M.Year));
    return;
  }
  bool Directory = (A & EFI_FILE_DIRECTORY) != 0;
  PrintLevel2(STR_LS_LINE_START_ALL, &Info->ModificationTime, Directory ? u"<DIR>" : u"",
              UINTN((A & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' '), Info->FileSize);
  if (Directory) {
    PrintLevel2(STR_LS_LINE_END_DIR, Entry->FileName);
    ++Count.Directories;
    return;
  }
  PrintLevel2(EndsWithExecutableSuffix(Entry->FileName) ? STR_LS_LINE_END_EXE
                                                        : STR_LS_LINE_END_FILE,
              Entry->FileName);
  ++Count.Files;
  Count.Bytes += Info->FileSize;
}

// Needs a non-empty List, because the fallback reads its first entry unchecked. A handle found in
// the list is only borrowed: Own then stays null and the guard is not given the list's handle.
void PrintVolumeRecord(EFI_SHELL_FILE_INFO *List) {
  SHELL_FILE_HANDLE Handle = nullptr;
  for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List)) {
    if (Entry.Handle != nullptr) {
      Handle = Entry.Handle;
      break;
    }
  }
  SHELL_FILE_HANDLE Own = nullptr;
  if (Handle == nullptr) {
    PoolPointer<CHAR16> Path(BuildAbsolutePath(FileEntries(List).begin()->FullName));
    if (!Path ||
        EFI_ERROR(BoundShellProtocol->OpenFileByName(Path.Get(), &Own, EFI_FILE_MODE_READ))) {
      return;
    }
    Handle = Own;
  }
  // A handle opened here is closed once the record is printed.
  ShellFileGuard Opened(Own);
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  UINTN Size = 0;
  // Asks with size 0 on purpose: EFI_BUFFER_TOO_SMALL is the expected answer and leaves the needed
  // byte count in Size for the allocation.
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, nullptr);
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info(Status == EFI_BUFFER_TOO_SMALL ? ObtainZeroedPool(Size)
                                                                        : nullptr);
  // The header is also printed when the size query fails in another way, as the file records that
  // follow still need it; the volume record is then left out.
  if (Status != EFI_BUFFER_TOO_SMALL || Info) {
    PrintLevel2(STR_GEN_SFO_HEADER, u"ls");
  }
  if (Info && !EFI_ERROR(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, Info.Get()))) {
    const EFI_FILE_SYSTEM_INFO *V = Info.Get();
    PrintLevel2AtLineStart(STR_LS_SFO_VOLINFO, V->VolumeLabel, V->VolumeSize,
                           V->ReadOnly ? u"TRUE" : u"FALSE", V->FreeSpace, UINT64(V->BlockSize));
  }
}

// Moves the entry's time stamps into the system's time zone, when both zones are known.
void AdjustEntryTimes(EFI_FILE_INFO *Info) {
  EFI_TIME Now{};
  if (EFI_ERROR(ModuleRuntimeServices->GetTime(&Now, nullptr)) ||
      Now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return;
  }
  EFI_TIME *Stamps[] = {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime};
  for (EFI_TIME *Stamp : Stamps) {
    // An all-zero stamp has time zone 0, which counts as a specified zone, so the month test is
    // what leaves such a stamp untouched.
    if (Stamp->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Stamp->Month >= 1 && Stamp->Month <= 12) {
      AdjustTimeToZone(Stamp, Now.TimeZone);
    }
  }
}

bool IsShown(const Listing &L, UINT64 Attribute) {
  // Without -a, hidden and system entries are left out.
  if (L.Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  // A bare -a shows everything. Spelling out all five letters gives the same mask but LetterCount
  // 5, and falls through to the strict test below.
  if (L.Mask == kAllAttributes && L.LetterCount != 5) {
    return true;
  }
  // Every requested bit must be set, others may be: with "hr" the mask is 0x03, so attribute 0x23
  // passes and 0x21 does not.
  return (Attribute & L.Mask) == L.Mask;
}

// Declared ahead because the two listing functions call each other.
SHELL_STATUS ListDirectory(Listing &L, const CHAR16 *DirectoryPath, bool TopCall,
                           BOOLEAN ShowWhenEmpty);

// Lists every subdirectory of DirectoryPath (file-system order) with the same options.
SHELL_STATUS ListSubdirectories(Listing &L, const CHAR16 *DirectoryPath) {
  UINTN Length = CountWideChars(DirectoryPath);
  bool HasSeparator = Length > 0 && DirectoryPath[Length - 1] == u'\\';
  // Searches with "*" instead of L.Pattern, since a subdirectory need not match the pattern to
  // hold files that do: "*.efi" must still lead into a directory named "tools".
  PoolPointer<CHAR16> All(JoinWide(DirectoryPath, HasSeparator ? u"" : u"\\", u"*"));
  if (!All) {
    return SHELL_OUT_OF_RESOURCES;
  }
  FileListGuard List;
  // A directory that cannot be searched counts as having no subdirectories, so the rest of the
  // walk goes on.
  if (EFI_ERROR(OpenFilesByPattern(All.Get(), EFI_FILE_MODE_READ, List.Slot())) || !List) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO &Entry : FileEntries(List.Get())) {
    if (Result != SHELL_SUCCESS) {
      break;
    }
    if (IsExecutionBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    // Following "." or ".." would list the same directory or its parent again and again. The
    // attribute filter is not applied here, so a hidden directory is entered even when its own
    // entry is not shown.
    if (Entry.Info == nullptr || (Entry.Info->Attribute & EFI_FILE_DIRECTORY) == 0 ||
        CompareWide(Entry.FileName, u".") == 0 || CompareWide(Entry.FileName, u"..") == 0) {
      continue;
    }
    // Bounds the recursion. SHELL_ABORTED ends the loops of all outer levels too, so the message
    // appears once.
    if (L.Depth == kMaxTreeDepth) {
      PrintLevel2(STR_GEN_TREE_TOO_DEEP, u"ls", UINT32(kMaxTreeDepth), DirectoryPath);
      Result = SHELL_ABORTED;
      break;
    }
    ++L.Depth;
    Result = ListDirectory(L, Entry.FullName, false, FALSE);
    --L.Depth;
  }
  return Result;
}

SHELL_STATUS ListDirectory(Listing &L, const CHAR16 *DirectoryPath, bool TopCall,
                           BOOLEAN ShowWhenEmpty) {
  UINTN Length = CountWideChars(DirectoryPath);
  bool HasSeparator =
      Length > 0 && (DirectoryPath[Length - 1] == u'\\' || DirectoryPath[Length - 1] == u'/');
  PoolPointer<CHAR16> Search(JoinWide(DirectoryPath, HasSeparator ? u"" : u"\\", L.Pattern));
  if (!Search) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Done before the search, and the header path is later cut from this same normalized text.
  NormalizePath(Search.Get());
  SHELL_STATUS Result = SHELL_SUCCESS;
  FileListGuard List;
  if (!EFI_ERROR(OpenFilesByPattern(Search.Get(), EFI_FILE_MODE_READ, List.Slot())) && List) {
    // PrintVolumeRecord relies on this check, as it reads the first entry.
    if (IsListVacant(&List.Get()->Link)) {
      return SHELL_SUCCESS;
    }
    if (L.Sfo && TopCall) {
      PrintVolumeRecord(List.Get());
    } else if (!L.Sfo) {
      // Sorting may change the head of the list, hence the slot and not the pointer. Records keep
      // the order in which the search returned them.
      OrderFileList(List.Slot(), nullptr, FileListKey::FileName);
    }
    Counters Count;
    bool ShownHere = false;
    for (EFI_SHELL_FILE_INFO &Listed : FileEntries(List.Get())) {
      if (IsExecutionBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
      EFI_SHELL_FILE_INFO *Entry = &Listed;
      if (Entry->Info == nullptr) {
        continue;
      }
      AdjustEntryTimes(Entry->Info);
      if (!IsShown(L, Entry->Info->Attribute)) {
        continue;
      }
      // The header waits for the first entry that passes the filter, so a directory with nothing
      // to show prints neither header nor summary. Trimming edits its text in place and therefore
      // works on a copy of Search.
      if (!L.Sfo && !ShownHere) {
        PoolPointer<CHAR16> Directory(JoinWide(Search.Get(), nullptr));
        if (Directory) {
          TrimLastPathElement(Directory.Get());
          PrintDirectoryHeader(Directory.Get());
        }
      }
      ShownHere = true;
      L.Found = true;
      PrintFileEntry(L.Sfo, Entry, Count);
    }
    if (Result != SHELL_ABORTED && !L.Sfo && ShownHere) {
      PrintDirectorySummary(Count);
    }
    // Released before descending, so that the matches of this level are not held while deeper
    // levels are listed.
    List.Close();
  }
  // Reached even when the search above failed, because matches may exist only further down.
  if (L.Recursive && Result != SHELL_ABORTED) {
    Result = ListSubdirectories(L, DirectoryPath);
  }
  // Nested calls just pass their result up; finding nothing in one subdirectory is no error while
  // others may still match.
  if (!TopCall || L.Found) {
    return Result;
  }
  if (!ShowWhenEmpty) {
    return SHELL_NOT_FOUND;
  }
  // A directory that was named itself but has nothing to show still gets a header and a summary of
  // zeros.
  if (!L.Sfo) {
    PrintDirectoryHeader(DirectoryPath);
    if (Result != SHELL_ABORTED) {
      PrintDirectorySummary(Counters{});
    }
  }
  return Result;
}

// Reads the letters of "-a" into L. FALSE at the first unknown letter.
bool ReadAttributeLetters(const CHAR16 *Letters, Listing &L) {
  // LetterCount stays 0 here, which is how IsShown recognizes a bare -a.
  if (Letters == nullptr || *Letters == 0) {
    L.Mask = kAllAttributes;
    return true;
  }
  for (const CHAR16 *C = Letters; *C != 0; ++C) {
    // Upper case is accepted for ASCII letters: "HS" gives 0x02 | 0x04 = 0x06 with LetterCount 2.
    CHAR16 Lower = *C >= u'A' && *C <= u'Z' ? CHAR16(*C - u'A' + u'a') : *C;
    bool Known = false;
    for (const AttributeLetter &Entry : kLetters) {
      if (Entry.Letter == Lower) {
        L.Mask |= Entry.Bit;
        Known = true;
      }
    }
    if (!Known) {
      return false;
    }
    ++L.LetterCount;
  }
  return true;
}

} // namespace

SHELL_STATUS EFIAPI LsCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{u"-r", OptionKind::Flag},
                                           {u"-a", OptionKind::Glued},
                                           {u"-sfo", OptionKind::Flag},
                                           {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"ls", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  if (CountPositionalArguments(Arguments.List) > 2) {
    PrintLevel2(STR_GEN_TOO_MANY, u"ls");
    return SHELL_INVALID_PARAMETER;
  }
  Listing L{};
  L.Recursive = HasOption(Arguments.List, u"-r");
  L.Sfo = HasOption(Arguments.List, u"-sfo");
  if (HasOption(Arguments.List, u"-a")) {
    const CHAR16 *Letters = GetOptionValue(Arguments.List, u"-a");
    if (!ReadAttributeLetters(Letters, L)) {
      PrintLevel2(STR_LS_ATTRIB_INVALID, u"ls", Letters);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *Argument = GetPositionalArgument(Arguments.List, 1);
  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  bool HasMapping = false;
  // A ':' anywhere marks the argument as carrying its own mapping, so it is used as it stands and
  // no current directory is needed.
  for (const CHAR16 *C = Argument; C != nullptr && *C != 0; ++C) {
    HasMapping = HasMapping || *C == u':';
  }
  bool NoCwd = Cwd == nullptr && !HasMapping;
  PoolPointer<CHAR16> Directory;
  PoolPointer<CHAR16> Pattern;
  BOOLEAN ShowWhenEmpty = TRUE;
  if (NoCwd) {
    PrintLevel2(STR_GEN_NO_CWD, u"ls");
  } else {
    Directory.Reset(Argument == nullptr ? JoinWide(Cwd, u"\\")
                    : HasMapping        ? JoinWide(Argument, nullptr)
                                        : JoinWide(Cwd, u"\\", Argument));
    if (!Directory) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // Judged after ".." is resolved: at the root "..", like "\\", is the root itself, and the
    // root has no entry of that name to match.
    NormalizePath(Directory.Get());
    if (Argument == nullptr || !EFI_ERROR(IsDirectoryPath(Directory.Get()))) {
      Pattern.Reset(JoinWide(u"*", nullptr));
    } else {
      // The last element becomes the pattern.
      PoolPointer<CHAR16> Full(JoinWide(Directory.Get(), nullptr));
      if (!Full) {
        return SHELL_OUT_OF_RESOURCES;
      }
      TrimLastPathElement(Directory.Get());
      // Trimming leaves a prefix of Full, so its length is the offset of the pattern:
      // "FS0:\dir\*.efi" cut to "FS0:\dir\" has 9 characters, and Full from index 9 is "*.efi".
      Pattern.Reset(JoinWide(Full.Get() + CountWideChars(Directory.Get()), nullptr));
      // A pattern or file name without a match is reported as not found, unlike an empty
      // directory.
      ShowWhenEmpty = FALSE;
    }
    if (!Pattern) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  EFI_TIME Now{};
  EFI_STATUS TimeStatus = ModuleRuntimeServices->GetTime(&Now, nullptr);
  // Only a warning: without a clock AdjustEntryTimes leaves the stamps as they are. It comes
  // before the NoCwd return, so it is shown in that case as well.
  if (EFI_ERROR(TimeStatus)) {
    PrintLevel2(STR_GEN_GET_TIME_WARN, u"ls", TimeStatus);
  }
  if (NoCwd) {
    return SHELL_NOT_FOUND;
  }
  L.Pattern = Pattern.Get();
  SHELL_STATUS Result = ListDirectory(L, Directory.Get(), true, ShowWhenEmpty);
  if (Result == SHELL_NOT_FOUND) {
    PrintLevel2(STR_LS_FILE_NOT_FOUND, u"ls", Directory.Get());
    return SHELL_NOT_FOUND;
  }
  // SHELL_ABORTED is returned without a further message; it stems from a requested break or from
  // the depth limit, which has already printed its own.
  if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
    PrintLevel2(STR_GEN_PARAM_INV, u"ls", Directory.Get());
  }
  return Result;
}
