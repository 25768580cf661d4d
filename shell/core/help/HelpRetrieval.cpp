// Help retrieval: the sources of a manual page in the order the shell tries them, and the small
// page format (".TH" title, ".SH" sections, "#" comments).
#include "shell/core/help/HelpRetrieval.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/files/MemoryFile.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/lib/TextFileLines.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiDatabase.h"

namespace {

// Lines are read into this many bytes; a longer line keeps its start.
constexpr UINTN LineBufferBytes = 1024;

// The device path under which an image's strings are registered while they are searched.
constexpr EFI_GUID HelpPackageVendorGuid = {
    0xf62ccd0c, 0x2449, 0x453c, {0x8a, 0xcb, 0x8c, 0xc5, 0x7c, 0xf0, 0x2a, 0x97}};

// A vendor node and its end node laid out as firmware walks them, by the length in each header: 4
// + 16 bytes for the vendor node, then 4 for the end.
struct HelpPackagePath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Padding between the members would make the stored length of 20 point away from the end node.
static_assert(sizeof(HelpPackagePath) == 24);

// This object itself is the installed interface, not a copy, so it has static lifetime and the
// same address is given when it is uninstalled.
HelpPackagePath gHelpPackagePath = {
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
    HelpPackageVendorGuid,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
// The temporary registration of an image's strings; cleared after each search.
EFI_HANDLE gHelpPackageHandle;
EFI_HII_HANDLE gHelpHiiHandle;

BOOLEAN IsBlankOrTab(CHAR16 C) {
  return C == u' ' || C == u'\t';
}

// Compares only the last characters: for "ls.efi" and ".efi" it starts at index 6 - 4 = 2. A name
// equal to the ending also matches.
BOOLEAN EndsWith(const CHAR16 *Name, const CHAR16 *Ending, BOOLEAN IgnoreCase) {
  UINTN N = CountWideChars(Name);
  UINTN E = CountWideChars(Ending);
  if (N < E) {
    return FALSE;
  }
  for (UINTN I = 0; I < E; ++I) {
    CHAR16 A = Name[N - E + I];
    CHAR16 B = Ending[I];
    if (IgnoreCase ? UpcaseAsciiLetter(A) != UpcaseAsciiLetter(B) : A != B) {
      return FALSE;
    }
  }
  return TRUE;
}

// A pool string of the first Keep characters of Name followed by Ending.
CHAR16 *WithEnding(const CHAR16 *Name, UINTN Keep, const CHAR16 *Ending) {
  // Keep may be less than the length of Name, which is how an old ending is dropped. The zeroed
  // allocation provides the terminator.
  UINTN EndingCount = CountWideChars(Ending);
  auto *Result = static_cast<CHAR16 *>(ObtainZeroedPool((Keep + EndingCount + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  MoveBytes(Result, Name, Keep * sizeof(CHAR16));
  MoveBytes(Result + Keep, Ending, EndingCount * sizeof(CHAR16));
  return Result;
}

// A line reader over a page: UCS-2 or ASCII as the file starts, long lines cut.
struct PageReader {
  SHELL_FILE_HANDLE File;
  BOOLEAN Ascii;
  // Holds 512 characters, so at most 511 of a line and its NUL; the text is overwritten by each
  // call of Next.
  CHAR16 Line[LineBufferBytes / sizeof(CHAR16)];
  BOOLEAN AtEnd;

  // Starts reading File where it stands, in the encoding its start shows.
  VOID Begin(SHELL_FILE_HANDLE Handle) {
    File = Handle;
    AtEnd = FALSE;
    // ASCII is the assumption until a mark is seen, and it stays when the file cannot be
    // positioned.
    Ascii = TRUE;
    UINT64 Position = 0;
    if (EFI_ERROR(GetFilePositionViaShell(File, &Position)) ||
        EFI_ERROR(SetFilePositionViaShell(File, 0))) {
      return;
    }
    UINT16 Mark = 0;
    UINTN Size = sizeof(Mark);
    if (!EFI_ERROR(ReadFileViaShell(File, &Size, &Mark)) && Size == sizeof(Mark) &&
        Mark == 0xFEFF) {
      Ascii = FALSE;
    }
    // Going back to where the file stood matters because ExtractSections starts a new reader in
    // the middle of a page, just after the title that FindTitle consumed.
    SetFilePositionViaShell(File, Position);
  }

  // The next line in Line; FALSE at the end (Status then holds a read error, if any).
  BOOLEAN Next(EFI_STATUS *Status) {
    *Status = EFI_SUCCESS;
    if (AtEnd) {
      return FALSE;
    }
    // The size is passed by pointer, so it is set afresh for each line. Emptying Line first lets
    // the end-of-file case below tell a last line without a line end from no line at all.
    UINTN Size = sizeof(Line);
    Line[0] = 0;
    EFI_STATUS S = ReadFileLineIntoBuffer(File, Line, &Size, TRUE, &Ascii);
    if (S == EFI_END_OF_FILE) {
      // A last line with text is still returned; AtEnd makes the following call report the end.
      AtEnd = TRUE;
      return Line[0] != 0;
    }
    if (S == EFI_BUFFER_TOO_SMALL) {
      Line[LineBufferBytes / sizeof(CHAR16) - 1] = 0; // a cut line keeps its start
      return TRUE;
    }
    if (EFI_ERROR(S)) {
      *Status = S;
      AtEnd = TRUE;
      return FALSE;
    }
    return TRUE;
  }
};

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (IsBlankOrTab(*Text)) {
    ++Text;
  }
  return Text;
}

// A Text shorter than Prefix is refused at its NUL, so nothing past its end is read.
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

// The title's name, when Line is a title line.
const CHAR16 *TitleName(const CHAR16 *Line) {
  const CHAR16 *At = SkipBlanks(Line);
  // The blank after ".TH" is required, so a longer word beginning with those letters is not a
  // title. At[3] can be read because three characters have just matched.
  if (!StartsWith(At, u".TH") || !IsBlankOrTab(At[3])) {
    return nullptr;
  }
  return SkipBlanks(At + 3);
}

// Whether a title naming Name (up to a blank or tab, which must follow) names Command.
BOOLEAN TitleNames(const CHAR16 *Name, const CHAR16 *Command) {
  UINTN I = 0;
  for (; Name[I] != 0 && !IsBlankOrTab(Name[I]); ++I) {
    if (UpcaseAsciiLetter(Name[I]) != UpcaseAsciiLetter(Command[I])) {
      return FALSE;
    }
  }
  // Both names must end together: title "ls" followed by a blank matches the command "LS" but not
  // "lsx", and a title line ending right after the name is refused. I > 0 excludes an empty name.
  return I > 0 && Name[I] != 0 && Command[I] == 0;
}

// Whether the section Name is in the comma-separated list Sections.
BOOLEAN SectionWanted(const CHAR16 *Name, const CHAR16 *Sections) {
  // No list means that every section is wanted.
  if (Sections == nullptr) {
    return TRUE;
  }
  UINTN Length = CountWideChars(Name);
  // An empty name occurs at every place in a list, so it is refused before the search.
  if (Length == 0) {
    return FALSE;
  }
  // A hit counts only when the list ends or a comma follows it. In "NAMES,NAME" the first hit for
  // "NAME" is followed by 'S', so the search goes on one character later and finds the second.
  for (const CHAR16 *At = FindWideSubstring(Sections, Name); At != nullptr;
       At = FindWideSubstring(At + 1, Name)) {
    if (At[Length] == 0 || At[Length] == u',') {
      return TRUE;
    }
  }
  return FALSE;
}

// Runs FindTitle and ExtractSections on Text through a UCS-2 memory file.
EFI_STATUS SectionsOfText(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText) {
  // A memory file lets registered text and image strings go through the same line reader as page
  // files, and its leading mark makes the reader choose UCS-2.
  EFI_FILE_PROTOCOL *File = CreateMemoryFile(TRUE);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = CountWideChars(Text) * sizeof(CHAR16);
  EFI_STATUS Status = File->Write(File, &Size, Text);
  if (!EFI_ERROR(Status)) {
    // The write left the position at the end, where FindTitle would find no lines.
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = FindTitle(File, Command);
  }
  if (!EFI_ERROR(Status)) {
    Status = ExtractSections(File, Sections, HelpText);
  }
  File->Close(File);
  return Status;
}

// Takes over File and closes it on success and failure alike. The two calls share its position:
// the sections are read from just after the title.
EFI_STATUS SectionsOfFile(SHELL_FILE_HANDLE File, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText) {
  EFI_STATUS Status = FindTitle(File, Command);
  if (!EFI_ERROR(Status)) {
    Status = ExtractSections(File, Sections, HelpText);
  }
  CloseFileViaShell(&File);
  return Status;
}

// The ".man" file in the root of the volume the shell was loaded from.
EFI_STATUS OpenManFileOnShellVolume(const CHAR16 *ManFile, SHELL_FILE_HANDLE *File) {
  if (CurrentShellState.ImageDevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = BuildFilePathForHandle(nullptr, ManFile);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = JoinDevicePaths(CurrentShellState.ImageDevicePath, Node);
  ReleasePool(Node);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The open call gets the address of this pointer and may move it along the path, so Path keeps
  // the start for the release.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  EFI_STATUS Status = OpenFileByDevicePathViaShell(&Walk, File, EFI_FILE_MODE_READ, 0);
  ReleasePool(Path);
  return Status;
}

// Searches the strings of the image Name (found along the path) for the page.
EFI_STATUS SectionsOfImage(const CHAR16 *EfiName, const CHAR16 *Command, const CHAR16 *Sections,
                           CHAR16 **HelpText) {
  CHAR16 *Found = FindFileOnPath(EfiName);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_SHELL_PROTOCOL *Shell = BoundShellProtocol;
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell != nullptr && Shell->GetDevicePathFromFilePath != nullptr
                                       ? Shell->GetDevicePathFromFilePath(Found)
                                       : nullptr;
  ReleasePool(Found);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_BOOT_SERVICES *Bs = ModuleBootServices;
  // Unloaded when the search ends (one the security check refused is loaded too).
  LoadedImageGuard Image;
  // The image is loaded but never started; it is needed only for the string packages that firmware
  // publishes on its handle.
  EFI_STATUS Status = Bs->LoadImage(FALSE, ModuleImageHandle, Path, nullptr, 0, Image.Out());
  ReleasePool(Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Packages = nullptr;
  // Opened in the get mode, which needs no matching close.
  Status = Bs->OpenProtocol(Image.Get(), &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID,
                            reinterpret_cast<VOID **>(&Packages), ModuleImageHandle, nullptr,
                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    // A null handle makes the install call create a new one, which NewPackageList then uses as the
    // owner of the strings.
    gHelpPackageHandle = nullptr;
    Status = Bs->InstallProtocolInterface(&gHelpPackageHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &gHelpPackagePath);
  }
  if (!EFI_ERROR(Status)) {
    Status = ModuleHiiDatabase == nullptr
                 ? EFI_NOT_FOUND
                 : ModuleHiiDatabase->NewPackageList(ModuleHiiDatabase, Packages,
                                                     gHelpPackageHandle, &gHelpHiiHandle);
  }
  if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
    // Tries the strings one after another as complete pages. A string that is no page for this
    // command, or lacks the wanted sections, only moves the search on; the first identifier
    // without a string ends it.
    for (UINTN Id = 1; Id <= 0xFFFE; ++Id) {
      CHAR16 *Text = LookUpHiiString(gHelpHiiHandle, EFI_STRING_ID(Id), nullptr);
      if (Text == nullptr) {
        Status = EFI_NOT_FOUND;
        break;
      }
      Status = SectionsOfText(Text, Command, Sections, HelpText);
      ReleasePool(Text);
      if (!EFI_ERROR(Status)) {
        break;
      }
    }
  }
  // Runs after success and after a failure at any step above; the non-null handles show what was
  // set up. The strings go before the handle they are registered under, and both go before Image
  // is unloaded on return.
  if (gHelpHiiHandle != nullptr) {
    ModuleHiiDatabase->RemovePackageList(ModuleHiiDatabase, gHelpHiiHandle);
    gHelpHiiHandle = nullptr;
  }
  if (gHelpPackageHandle != nullptr) {
    Bs->UninstallProtocolInterface(gHelpPackageHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                   &gHelpPackagePath);
    gHelpPackageHandle = nullptr;
  }
  return Status;
}

} // namespace

// Returns a new string even when the ending is already there, so the caller can release the result
// in either case. "ls" gives "ls.man".
CHAR16 *MakeManName(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  UINTN Count = CountWideChars(Name);
  return EndsWith(Name, u".man", FALSE) ? WithEnding(Name, Count, u"")
                                        : WithEnding(Name, Count, u".man");
}

CHAR16 *MakeEfiName(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  UINTN Count = CountWideChars(Name);
  if (EndsWith(Name, u".efi", FALSE)) {
    return WithEnding(Name, Count, u"");
  }
  if (EndsWith(Name, u".man", FALSE)) {
    // "ls.man" keeps 6 - 4 = 2 characters and becomes "ls.efi", so a manual name can lead to the
    // image of the same command.
    return WithEnding(Name, Count - 4, u".efi");
  }
  return WithEnding(Name, Count, u".efi");
}

EFI_STATUS OpenManFileOnPath(const CHAR16 *Name, SHELL_FILE_HANDLE *File) {
  if (Name == nullptr || File == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Found = FindFileOnPath(Name);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = OpenFileViaShell(Found, File, EFI_FILE_MODE_READ, 0);
  ReleasePool(Found);
  return Status;
}

// Compares the title with the last part of Command only, so "fs0:\tools\ls" looks for "ls". On
// success the file stands after the title line, where ExtractSections has to start.
EFI_STATUS FindTitle(SHELL_FILE_HANDLE File, const CHAR16 *Command) {
  const CHAR16 *Name = Command;
  for (const CHAR16 *At = Command; *At != 0; ++At) {
    if (*At == u'/' || *At == u':' || *At == u'\\') {
      Name = At + 1;
    }
  }
  PageReader Reader = {};
  Reader.Begin(File);
  EFI_STATUS Status = EFI_SUCCESS;
  while (Reader.Next(&Status)) {
    const CHAR16 *Title = TitleName(Reader.Line);
    if (Title != nullptr) {
      // The first title decides: when it names another command the search ends, without looking
      // for later titles.
      return TitleNames(Title, Name) ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

EFI_STATUS ExtractSections(SHELL_FILE_HANDLE File, const CHAR16 *Sections, CHAR16 **HelpText) {
  if (HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PageReader Reader = {};
  Reader.Begin(File);
  // Starts from the caller's string, so wanted lines are added to it; a null one begins a new
  // text.
  CHAR16 *Text = *HelpText;
  UINTN Size = 0;
  // Lines before the first section heading belong to no section and are dropped.
  BOOLEAN Wanted = FALSE;
  BOOLEAN Appended = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Reader.Next(&Status)) {
    const CHAR16 *Line = Reader.Line;
    // The next title ends the page. The title of this page must already have been read, or the
    // loop would stop at once with nothing collected.
    if (StartsWith(SkipBlanks(Line), u".TH")) {
      break;
    }
    // Comments and section headings count only in the first column, whereas a title may be
    // indented.
    if (Line[0] == u'#') {
      continue;
    }
    if (StartsWith(Line, u".SH")) {
      Wanted = SectionWanted(SkipBlanks(Line + 3), Sections);
      continue;
    }
    if (!Wanted) {
      continue;
    }
    if (GrowString(&Text, &Size, Line, 0) == nullptr ||
        GrowString(&Text, &Size, u"\r\n", 0) == nullptr) {
      *HelpText = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
    Appended = TRUE;
  }
  *HelpText = Text;
  // Without any collected line the result is the read error or not found. A read error after some
  // lines returns both the error and the partial text, which GetManualText releases after reading
  // a page file.
  if (!Appended) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return Status;
}

EFI_STATUS GetManualText(const CHAR16 *ManName, const CHAR16 *Command, const CHAR16 *Sections,
                         CHAR16 **HelpText) {
  if (ManName == nullptr || Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = nullptr;
  // Registered help is final: when it exists but lacks the command or the sections, its error is
  // returned and neither files nor images are tried.
  CHAR16 *Registered = GetCommandHelpText(Command);
  if (Registered != nullptr) {
    EFI_STATUS Status = SectionsOfText(Registered, Command, Sections, HelpText);
    ReleasePool(Registered);
    return Status;
  }

  CHAR16 *ManFile = MakeManName(ManName);
  if (ManFile == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenManFileOnPath(ManFile, &File);
  if (EFI_ERROR(Status)) {
    // The shell's own volume is tried only when the search along the path gave no open file.
    Status = OpenManFileOnShellVolume(ManFile, &File);
  }
  ReleasePool(ManFile);
  if (!EFI_ERROR(Status)) {
    Status = SectionsOfFile(File, Command, Sections, HelpText);
    // A page file that fails for whatever reason does not end the search; the strings in the
    // command's image come next.
    if (!EFI_ERROR(Status)) {
      return Status;
    }
    // Partial text has to go, because the image search would otherwise add its lines to it.
    if (*HelpText != nullptr) {
      ReleasePool(*HelpText);
    }
  }

  *HelpText = nullptr;
  CHAR16 *EfiName = MakeEfiName(ManName);
  if (EfiName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = SectionsOfImage(EfiName, Command, Sections, HelpText);
  ReleasePool(EfiName);
  // A failed search hands back no text, so the caller has nothing to release.
  if (EFI_ERROR(Status) && *HelpText != nullptr) {
    ReleasePool(*HelpText);
    *HelpText = nullptr;
  }
  return Status;
}

EFI_STATUS EFIAPI ShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections,
                                   CHAR16 **HelpText) {
  if (Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A manual name known for the command wins over one derived from the command's own name; it is
  // not released here.
  const CHAR16 *ManName = GetCommandManFileName(Command);
  if (ManName != nullptr) {
    return GetManualText(ManName, Command, Sections, HelpText);
  }
  UINTN Count = CountWideChars(Command);
  // The ending is matched in either case. More than 4 characters are required so that a bare
  // ".efi" is not reduced to an empty name.
  if (Count > 4 && EndsWith(Command, u".efi", TRUE)) {
    CHAR16 *Base = WithEnding(Command, Count - 4, u"");
    if (Base == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // "LS.EFI" becomes "LS" for the page file and for the title alike, since titles give the
    // command without the ending.
    EFI_STATUS Status = GetManualText(Base, Base, Sections, HelpText);
    ReleasePool(Base);
    return Status;
  }
  return GetManualText(Command, Command, Sections, HelpText);
}
