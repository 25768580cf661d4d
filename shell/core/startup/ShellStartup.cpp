// Shell start-up and the main loop. Every step records what it made in ShellState, so that the
// take-down can undo exactly what was done, whichever step failed.
#include "shell/core/startup/ShellStartup.h"

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/console/LineEditor.h"
#include "shell/core/console/ScrollbackConsole.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/fileadapters/FileTextInput.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/parameters/ShellParameters.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/script/ScriptEngine.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "uefi/protocol/LoadedImage.h"

#include <stddef.h>

namespace {

// Indexed by kShellSupportLevel, so the order is the numbering of the levels: 0 is Minimal, 3 is
// Interactive.
constexpr const CHAR16 *SupportLevelNames[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};
constexpr const CHAR16 *ShellSupplierName = u"ZUN II";

// ParseShellOptions compares each argument with Name and sets Flag in the shell's flags on a
// match. An argument that begins with "-" and has no row in the table is refused.
struct ShellOption {
  const CHAR16 *Name;
  StartupFlags Flag;
};
constexpr ShellOption ShellOptions[] = {
    {u"-startup", STARTUP_FLAG_STARTUP},
    {u"-nostartup", STARTUP_FLAG_NO_STARTUP},
    {u"-noconsoleout", STARTUP_FLAG_NO_CONSOLE_OUT},
    {u"-noconsolein", STARTUP_FLAG_NO_CONSOLE_IN},
    {u"-nointerrupt", STARTUP_FLAG_NO_INTERRUPT},
    {u"-nomap", STARTUP_FLAG_NO_MAP},
    {u"-noversion", STARTUP_FLAG_NO_VERSION},
    {u"-delay", STARTUP_FLAG_DELAY},
    {u"-exit", STARTUP_FLAG_EXIT},
    {u"-nonest", STARTUP_FLAG_NO_NEST},
};

// Reads the flags that ParseShellOptions builds, so it has meaning once that has run.
BOOLEAN Has(StartupFlags Flag) {
  return (CurrentShellState.Flags & Flag) != 0;
}

// Looks for the space character alone; a tab does not make AppendArgument add quotes.
BOOLEAN HasBlank(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    if (*Text == u' ') {
      return TRUE;
    }
  }
  return FALSE;
}

// Appends Text to *String (a pool string or NULL), in double quotes when it holds a blank.
BOOLEAN AppendArgument(CHAR16 **String, const CHAR16 *Text, BOOLEAN LeadingBlank) {
  const CHAR16 *Format =
      HasBlank(Text) ? (LeadingBlank ? u" \"%s\"" : u"\"%s\"") : (LeadingBlank ? u" %s" : u"%s");
  // The old string is released whether or not the joining worked, so on failure *String is NULL
  // and its former text is gone. Adding the word b c to the string a with LeadingBlank gives a "b
  // c".
  CHAR16 *Joined = AppendFormatted(*String, Format, Text);
  if (*String != nullptr) {
    ReleasePool(*String);
  }
  *String = Joined;
  return Joined != nullptr;
}

// Clearing the pointer makes a second call harmless, and lets TakeDown pass fields that were never
// filled.
VOID FreeAndClear(VOID **Pointer) {
  if (*Pointer != nullptr) {
    ReleasePool(*Pointer);
    *Pointer = nullptr;
  }
}

// Moves the members of From to To (an unlinked head); From becomes empty.
VOID MoveList(ListLink *From, ListLink *To) {
  // A NULL Next means a zeroed head that was never made into a list; it counts as empty.
  if (From->Next == nullptr || IsListVacant(From)) {
    MakeEmptyList(To);
  } else {
    *To = *From;
    // The copied head points at the first and last members, but those still point back at From.
    // Both must be turned to To before From is made empty.
    To->Next->Prev = To;
    To->Prev->Next = To;
  }
  MakeEmptyList(From);
}

// Gives pool copies, which outlive the opened protocols and are released by TakeDown. On an error
// neither output is written, so they keep the NULL that RunShell gave them.
EFI_STATUS GetImageDevicePaths(EFI_DEVICE_PATH_PROTOCOL **ImagePath,
                               EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  OpenedProtocol Image;
  EFI_STATUS Status = Image.Open(ModuleImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                 ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Loaded = Image.As<EFI_LOADED_IMAGE_PROTOCOL>();
  OpenedProtocol Device;
  Status = Device.Open(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, ModuleImageHandle,
                       nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ImagePath = CloneDevicePath(Device.As<EFI_DEVICE_PATH_PROTOCOL>());
  *FilePath = CloneDevicePath(Loaded->FilePath);
  return EFI_SUCCESS;
}

EFI_STATUS DefineDefaultAliases() {
  // A missing or never initialised list just means that there are no aliases to define. The result
  // of each store is not looked at, so one that fails does not hold back the rest.
  const ListLink *Head = GetBuiltInAliasList();
  if (Head == nullptr || Head->Next == nullptr) {
    return EFI_SUCCESS;
  }
  for (BuiltInAliasPair &Pair : ListRange<BuiltInAliasPair, &BuiltInAliasPair::Link>(Head)) {
    StoreShellAlias(Pair.CommandText, Pair.Alias, TRUE);
  }
  return EFI_SUCCESS;
}

// The start-up script next to the shell image, else along the path (a pool string or NULL).
CHAR16 *LocateStartupScript(EFI_DEVICE_PATH_PROTOCOL *ImagePath,
                            EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // The lookup takes the pointer by address and may move it along the path, so it is given a copy
  // and ImagePath keeps its start.
  EFI_DEVICE_PATH_PROTOCOL *Walk = ImagePath;
  const CHAR16 *Maps = ImagePath != nullptr ? ShellGetMapFromDevicePath(&Walk) : nullptr;
  if (Maps != nullptr && FilePath != nullptr) {
    UINTN Count = 0;
    // Maps can hold several names parted by ";", and the first is taken: from "FS0:;BLK0:" Count
    // becomes 4 and Home "FS0:".
    while (Maps[Count] != 0 && Maps[Count] != u';') {
      ++Count;
    }
    // The extra zeroed character is the terminator, which the move below does not copy.
    PoolPointer<CHAR16> Home(ObtainZeroedPool((Count + 1) * sizeof(CHAR16)));
    if (Home) {
      MoveBytes(Home.Get(), Maps, Count * sizeof(CHAR16));
      StoreShellVariable(u"homefilesystem", Home.Get(), TRUE);
      // The first node of FilePath is taken as a file-path node, whose text begins right after the
      // node header.
      const auto *PathName = reinterpret_cast<const CHAR16 *>(
          reinterpret_cast<const UINT8 *>(FilePath) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
      PoolPointer<CHAR16> Candidate(AppendFormatted(Home.Get(), u"%s", PathName));
      if (Candidate) {
        // From "FS0:\efi\shell.efi" this leaves "FS0:\efi\". The separator has to stay, since the
        // script's name is appended with nothing in between.
        TrimLastPathElement(Candidate.Get());
        PoolPointer<CHAR16> Script(AppendFormatted(Candidate.Get(), u"%s", u"startup.nsh"));
        if (Script && !EFI_ERROR(IsExistingFile(Script.Get()))) {
          return Script.Release();
        }
      }
    }
  }
  // Reached whenever the place next to the image gives nothing: no map name, no file path, no
  // memory, or no such file there.
  return FindFileOnPath(u"startup.nsh");
}

EFI_STATUS RunStartupScript(EFI_DEVICE_PATH_PROTOCOL *ImagePath,
                            EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  ShellState &S = CurrentShellState;
  // A file named on the command line runs in place of the start-up script, unless -startup was
  // given too: then the script runs and the named file does not.
  if (!Has(STARTUP_FLAG_STARTUP) && S.FileName != nullptr) {
    CHAR16 *Line = S.FileOptions != nullptr
                       ? AppendFormatted(nullptr, u"%s %s", S.FileName, S.FileOptions)
                       : AppendFormatted(nullptr, u"%s", S.FileName);
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS ExitStatus = EFI_SUCCESS;
    EFI_STATUS Status = RunCommandLine(Line, &ExitStatus);
    ReleasePool(Line);
    // An exit the line itself asked for keeps its code.
    if (Has(STARTUP_FLAG_EXIT) && !IsExitRequested()) {
      // With -exit the result of the line becomes the shell's own: TakeDown returns the exit code
      // once an exit is requested.
      ToggleExitRequest(BatchIsActive(), UINT64(ExitStatus));
    }
    return Status;
  }
  // -startup wins over -nostartup, and also over the same flag set by ParseShellOptions for a
  // named file.
  if (Has(STARTUP_FLAG_NO_STARTUP) && !Has(STARTUP_FLAG_STARTUP)) {
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  Out->EnableCursor(Out, FALSE);
  BOOLEAN KeyRead = FALSE;
  EFI_INPUT_KEY Key = {};
  // A delay of 3 shows 3, 2 and 1, a second each. A delay of 0 skips the loop, so no key is read
  // and the script runs at once.
  for (UINT64 N = S.Delay; N > 0 && !KeyRead; --N) {
    // Each count overwrites the last one on the same row.
    PrintHiiStringAt(0, INTN(Out->Mode->CursorRow), nullptr, S.HiiHandle,
                     STR_SHELL_STARTUP_COUNTDOWN, UINTN(N));
    // Stall counts in microseconds, so this is one second. A key pressed meanwhile is noticed when
    // it is over.
    ModuleBootServices->Stall(1000000);
    if (!Has(STARTUP_FLAG_NO_CONSOLE_IN)) {
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
      // ReadKeyStroke does not wait: it returns an error when no key is there, and the count goes
      // on.
      KeyRead = !EFI_ERROR(In->ReadKeyStroke(In, &Key));
    }
  }
  PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle, STR_SHELL_CRLF);
  Out->EnableCursor(Out, TRUE);
  // Escape arrives as a scan code with no character, and it alone skips the script. Another key
  // merely ends the countdown early.
  if (KeyRead && Key.ScanCode == SCAN_ESC && Key.UnicodeChar == 0) {
    return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Located(LocateStartupScript(ImagePath, FilePath));
  // Having no start-up script is normal, not an error.
  if (!Located) {
    return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Full(MakeFullPath(Located.Get()));
  // The first argument is the file to open and becomes "%0", so the full path is preferred; the
  // path as found serves when none could be made.
  return RunScriptByName(Full ? Full.Get() : Located.Get(), Located.Get(), S.ShellParameters);
}

EFI_STATUS PrintBanner() {
  ShellState &S = CurrentShellState;
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  PrintHiiStringAt(0, INTN(St->ConOut->Mode->CursorRow), nullptr, S.HiiHandle,
                   STR_SHELL_BANNER_VERSION, SupportLevelNames[kShellSupportLevel],
                   UINTN(S.ShellProtocol->MajorVersion), UINTN(S.ShellProtocol->MinorVersion));
  PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle,
                   STR_SHELL_BANNER_SUPPLIER, ShellSupplierName);
  // The revision holds the major number in its upper 16 bits and the minor in its lower 16:
  // 0x00020046 is shown as 2 and 70.
  return PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle,
                          STR_SHELL_BANNER_FIRMWARE, UINTN(St->Hdr.Revision >> 16),
                          UINTN(St->Hdr.Revision & 0xFFFF), St->FirmwareVendor,
                          UINTN(St->FirmwareRevision));
}

EFI_STATUS SetShellVersionVariables() {
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  EFI_SHELL_PROTOCOL *Shell = CurrentShellState.ShellProtocol;
  // One buffer serves the three values in turn. The 100 is its size in bytes, which is room for 50
  // characters.
  auto *Buffer = static_cast<CHAR16 *>(ObtainZeroedPool(100));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FormatToBuffer(Buffer, 100, u"%d", UINTN(kShellSupportLevel));
  StoreShellVariable(u"uefishellsupport", Buffer, TRUE);
  FormatToBuffer(Buffer, 100, u"%d.%d", UINTN(Shell->MajorVersion), UINTN(Shell->MinorVersion));
  StoreShellVariable(u"uefishellversion", Buffer, TRUE);
  FormatToBuffer(Buffer, 100, u"%d.%d", UINTN(St->Hdr.Revision >> 16),
                 UINTN(St->Hdr.Revision & 0xFFFF));
  // This is the one store whose status reaches RunShell, where an error takes the shell down
  // again.
  EFI_STATUS Status = StoreShellVariable(u"uefiversion", Buffer, TRUE);
  ReleasePool(Buffer);
  return Status;
}

// RunShell leaves through here once its first set-up is done, so each step checks whether its
// thing was made and clears the field afterwards. Variables are written while the shell protocol
// is still installed, and messages need the string package, which goes later.
EFI_STATUS TakeDown(EFI_STATUS Status) {
  ShellState &S = CurrentShellState;
  FreeAndClear(reinterpret_cast<VOID **>(&S.ImageDevicePath));
  FreeAndClear(reinterpret_cast<VOID **>(&S.FileDevicePath));
  if (S.ShellParameters != nullptr) {
    RemoveShellParameters(S.ShellParameters);
    S.ShellParameters = nullptr;
  }
  if (S.ShellProtocol != nullptr) {
    if (IsRootShell()) {
      // This has to come before the protocol is removed. A shell started from another one leaves
      // "cwd" as it is.
      StoreShellVariable(u"cwd", nullptr, TRUE);
    }
    RemoveShellProtocolInstance(S.ShellProtocol);
    S.ShellProtocol = nullptr;
  }
  FreeLineStringPool();
  FreeAndClear(reinterpret_cast<VOID **>(&S.FileName));
  FreeAndClear(reinterpret_cast<VOID **>(&S.FileOptions));
  if (S.HiiHandle != nullptr) {
    WithdrawHiiPackageList(S.HiiHandle);
    S.HiiHandle = nullptr;
  }
  FreeHistory();
  if (S.Scrollback != nullptr) {
    // The console layer is taken out before its record is released, so that the console is not
    // left working on freed memory.
    UninstallScrollbackConsole(S.Scrollback);
    ReleasePool(S.Scrollback);
    S.Scrollback = nullptr;
  }
  FreeEnvironmentList();
  // A requested exit overrides the status passed in, even when that one is an error.
  return IsExitRequested() ? EFI_STATUS(GetExitCode()) : Status;
}

} // namespace

// Turns the parameter vector into Flags, Delay, FileName and FileOptions. The words shell -nomap
// -delay 3 a.nsh x give the map, delay and no-startup flags, a delay of 3, the file a.nsh and the
// options x.
EFI_STATUS ParseShellOptions() {
  ShellState &S = CurrentShellState;
  // The option names are compared through the collation protocol. RunShell ignores a failed
  // binding, so it is tried once more here and a second failure is final.
  if (gShellCollation == nullptr && EFI_ERROR(BindUnicodeCollation())) {
    return EFI_NOT_FOUND;
  }
  S.Flags = 0;
  S.Delay = DefaultStartupDelay;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = S.ShellParameters;
  UINTN Argc = Parameters != nullptr ? Parameters->Argc : 0;
  // Starts at 0 because the vector's first word may itself be an option; if it is not, it is
  // passed over below as the shell's name.
  for (UINTN I = 0; I < Argc; ++I) {
    const CHAR16 *Arg = Parameters->Argv[I];
    BOOLEAN Matched = FALSE;
    for (const ShellOption &Option : ShellOptions) {
      if (StriColl(Arg, Option.Name) == 0) {
        S.Flags = StartupFlags(S.Flags | Option.Flag);
        Matched = TRUE;
      }
    }
    if (Matched) {
      // The number after -delay is optional and may have a ":" in front. If it does not parse, the
      // default stays and the word is handled as the next argument, perhaps as the file to run.
      if (StriColl(Arg, u"-delay") == 0 && I + 1 < Argc && Parameters->Argv[I + 1] != nullptr) {
        const CHAR16 *Number = Parameters->Argv[I + 1];
        if (*Number == u':') {
          ++Number;
        }
        UINT64 Value = 0;
        if (!EFI_ERROR(ParseNumber(Number, &Value, FALSE, FALSE))) {
          S.Delay = Value;
          // Steps over the number, which would otherwise be taken for the file to run.
          ++I;
        }
      }
      continue;
    }
    if (Arg[0] == u'-') {
      PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle,
                       STR_SHELL_INVALID_ARGUMENT, Arg);
      return EFI_INVALID_PARAMETER;
    }
    if (I == 0) {
      continue; // the shell's own name
    }
    // The first other argument names what to run; everything after it belongs to it.
    if (!AppendArgument(&S.FileName, Arg, FALSE)) {
      return EFI_OUT_OF_RESOURCES;
    }
    S.Flags = StartupFlags(S.Flags | STARTUP_FLAG_NO_STARTUP);
    for (UINTN J = I + 1; J < Argc; ++J) {
      // The blank goes in front from the second word on, when FileOptions already holds something.
      if (!AppendArgument(&S.FileOptions, Parameters->Argv[J], S.FileOptions != nullptr)) {
        // AppendArgument has already emptied FileOptions, so this leaves neither half of the
        // command behind.
        FreeAndClear(reinterpret_cast<VOID **>(&S.FileName));
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // Ends the option scan: in shell a.nsh -nomap the -nomap is a word for a.nsh and sets no flag.
    break;
  }
  // Done after the loop so that -nointerrupt beats -delay whichever comes first.
  if (Has(STARTUP_FLAG_NO_INTERRUPT)) {
    S.Delay = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PromptAndRun() {
  ShellState &S = CurrentShellState;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
  // A console that cannot tell its size, or reports none, is treated as 80 by 25.
  if (EFI_ERROR(Status) || Columns == 0 || Rows == 0) {
    Columns = 80;
    Rows = 25;
  }
  // A line may fill one screen: 80 by 25 gives 4000 bytes, of which 3998 can be read.
  UINTN Size = Columns * Rows * sizeof(CHAR16);
  auto *Line = static_cast<CHAR16 *>(ObtainZeroedPool(Size));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListLink Saved;
  // Sets the strings of the surrounding work aside, so that the release at the end frees just
  // those this line made.
  MoveList(&S.LineStringPool, &Saved);
  const CHAR16 *Cwd = S.ShellProtocol->GetEnv(u"cwd");
  Out->SetCursorPosition(Out, 0, UINTN(Out->Mode->CursorRow));
  if (Cwd != nullptr && CountWideChars(Cwd) > 1) {
    PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle,
                     STR_SHELL_PROMPT_DIRECTORY, Cwd);
  } else {
    PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, S.HiiHandle, STR_SHELL_PROMPT);
  }
  // Two bytes are kept for the terminator.
  UINTN Read = Size - sizeof(CHAR16);
  Status = S.ShellProtocol->ReadFile(S.ShellParameters->StdIn, &Read, Line);
  // No bytes from the console is an empty line, and the loop goes on. From any other input it
  // means the end, which must be told apart or RunShell would prompt for ever.
  if (!EFI_ERROR(Status) && Read == 0 && S.ShellParameters->StdIn != &ConsoleStdInFile) {
    Status = EFI_END_OF_FILE; // redirected input has ended
  }
  if (!EFI_ERROR(Status)) {
    // Checking a signalled event also resets it, so a break pressed while the line was being typed
    // does not stop the command about to run.
    ModuleBootServices->CheckEvent(S.ShellProtocol->ExecutionBreak);
    // Read is at most Size less one character, so the index stays inside the buffer: 3998 bytes
    // put the zero at index 1999 of 2000.
    Line[Read / sizeof(CHAR16)] = 0;
    Status = RunCommandLine(Line, nullptr);
  }
  // The order matters: the line's own strings go first, then the saved ones come back. The other
  // way round would free the saved ones.
  FreeLineStringPool();
  MoveList(&Saved, &S.LineStringPool);
  ReleasePool(Line);
  return Status;
}

// Builds the shell up step by step, runs the start-up script or named file, then prompts until an
// exit or the end of input. Steps that later ones depend on leave through TakeDown when they fail;
// conveniences such as the banner, the map listing and the aliases are not checked.
EFI_STATUS RunShell() {
  ShellState &S = CurrentShellState;
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  EFI_STATUS Status = St->ConOut->ClearScreen(St->ConOut);
  // Nothing has been made yet, so this return needs no TakeDown.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  S.ImageDevicePath = nullptr;
  S.FileDevicePath = nullptr;
  S.PageBreak = FALSE;
  S.InsertMode = TRUE;
  S.ScrollbackScreens = ScrollbackScreenCount;
  // Both heads must be lists before the first step that can fail, because TakeDown frees the line
  // strings and the history in any case.
  MakeEmptyList(&S.LineStringPool);
  MakeEmptyList(&S.History);
  // A timeout of 0 turns the firmware's watchdog off; otherwise it could reset the machine while
  // the shell waits for input.
  ModuleBootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  Status = InstallScrollbackConsole(S.ScrollbackScreens, &S.Scrollback);
  if (EFI_ERROR(Status)) {
    return TakeDown(Status);
  }
  St->ConOut->EnableCursor(St->ConOut, TRUE);
  S.HiiHandle =
      PublishHiiPackageList(&ShellCorePackageListGuid, ModuleImageHandle,
                            reinterpret_cast<const HiiPackageBlock *>(ShellCoreStringPackages),
                            static_cast<const HiiPackageBlock *>(nullptr));
  if (S.HiiHandle == nullptr) {
    return TakeDown(EFI_NOT_STARTED);
  }
  // Without the two protocols nothing later can work: stop with their status.
  Status = InstallShellParameters(&S.ShellParameters, &S.RootShell);
  if (!EFI_ERROR(Status)) {
    Status = InstallShellProtocolInstance(&S.ShellProtocol);
  }
  if (EFI_ERROR(Status)) {
    return TakeDown(Status);
  }
  RebindShellInterfaces();
  BindUnicodeCollation();
  LoadEnvironmentList();
  BindShellProcessorServices();

  Status = ParseShellOptions();
  if (EFI_ERROR(Status)) {
    return TakeDown(Status);
  }
  RebuildDefaultMappings();
  StoreShellVariable(u"nonesting", Has(STARTUP_FLAG_NO_NEST) ? u"True" : u"False", TRUE);
  // A failure leaves the paths NULL, and LocateStartupScript then searches the path alone.
  GetImageDevicePaths(&S.ImageDevicePath, &S.FileDevicePath);
  if (!Has(STARTUP_FLAG_NO_VERSION)) {
    PrintBanner();
  }
  if (!Has(STARTUP_FLAG_NO_MAP)) {
    RunCommandLine(u"map", nullptr);
  }
  DefineDefaultAliases();
  if (GetProfileList() != nullptr) {
    StoreShellVariable(u"profiles", GetProfileList(), TRUE);
  }
  Status = SetShellVersionVariables();
  if (EFI_ERROR(Status)) {
    return TakeDown(Status);
  }
  if (!Has(STARTUP_FLAG_NO_INTERRUPT)) {
    Status = StartBreakKeyMonitor();
  }
  if (!EFI_ERROR(Status) && !Has(STARTUP_FLAG_NO_CONSOLE_IN)) {
    Status = StartPauseKeyMonitor();
  }

  // Saved before the swap, since -noconsolein replaces both the protocol and its handle in the
  // system table.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedIn = St->ConIn;
  EFI_HANDLE SavedInHandle = St->ConsoleInHandle;
  FileTextInput *NulInput = nullptr;
  if (Has(STARTUP_FLAG_NO_CONSOLE_IN)) {
    NulInput = CreateFileTextInput(&NulFile, &St->ConsoleInHandle);
    if (NulInput != nullptr) {
      St->ConIn = FileTextInputProtocol(NulInput);
    }
    // The system table carries a checksum over its contents, which must be made anew after its
    // fields change.
    UpdateSystemTableCrc();
  }
  if (!EFI_ERROR(Status)) {
    // The status is dropped on purpose of control flow: a script that fails still leads to the
    // prompt.
    RunStartupScript(S.ImageDevicePath, S.FileDevicePath);
    // With -exit or -noconsolein there is no prompt at all, and the shell ends after the script or
    // named file.
    while (!Has(STARTUP_FLAG_EXIT) && !IsExitRequested() && !Has(STARTUP_FLAG_NO_CONSOLE_IN)) {
      FreeLineStringPool();
      S.PageBreak = FALSE;
      ResetScrollbackPaging(S.Scrollback);
      // A failed line does not end the loop; input that has ended does.
      if (PromptAndRun() == EFI_END_OF_FILE) {
        break;
      }
    }
  }
  if (NulInput != nullptr) {
    // The old input goes back into the system table before the null input is destroyed, so ConIn
    // does not point at a freed object.
    St->ConIn = SavedIn;
    St->ConsoleInHandle = SavedInHandle;
    UpdateSystemTableCrc();
    DestroyFileTextInput(NulInput);
  }
  // Status is that of starting the key monitors here; results of scripts and typed lines count
  // only through a requested exit code.
  return TakeDown(Status);
}
