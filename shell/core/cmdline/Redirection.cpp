// Standard-stream redirection around one command: the shell parameters' streams and the system
// table's consoles pointed at files, variables or the NUL file, and put back afterwards.
#include "shell/core/cmdline/Redirection.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/Pipeline.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/cmdline/RedirectionScan.h"
#include "shell/core/files/AsciiConverterFile.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

constexpr UINT16 ByteOrderMark = 0xFEFF;
constexpr UINT64 ReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

using Stream = RedirectStream;
using Kind = RedirectKind;

// The written streams, in the order their targets are checked and opened.
constexpr Stream WrittenStreams[] = {Stream::Output, Stream::Error};
// Output and error files are opened in this order, error first; variable targets follow
// WrittenStreams.
constexpr Stream ErrorFirst[] = {Stream::Error, Stream::Output};

// A target file closed through the processor services when the guard ends, unless Release()
// hands it to a stream.
class TargetFile {
public:
  TargetFile(const ProcessorServices *Services, SHELL_FILE_HANDLE Handle)
      : Services(Services), Handle(Handle) {}
  ~TargetFile() {
    if (Handle != nullptr) {
      Services->CloseFile(Handle);
    }
  }
  // A copy would close the same handle a second time.
  TargetFile(const TargetFile &) = delete;
  TargetFile &operator=(const TargetFile &) = delete;

  EFI_FILE_PROTOCOL *Get() const { return static_cast<EFI_FILE_PROTOCOL *>(Handle); }
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *Result = Get();
    // With the handle cleared, the destructor leaves the file open for its new owner.
    Handle = nullptr;
    return Result;
  }
  // Holds Wrapper in place of the file held, which Wrapper took over and closes itself.
  void Replace(EFI_FILE_PROTOCOL *Wrapper) { Handle = Wrapper; }

private:
  const ProcessorServices *Services;
  SHELL_FILE_HANDLE Handle;
};

BOOLEAN IsNulName(const CHAR16 *Name) {
  return SameNameNoCase(Name, u"NUL");
}

// Writes at the current position, so the file must still be at its start.
EFI_STATUS WriteUnicodeTag(EFI_FILE_PROTOCOL *File) {
  UINT16 Mark = ByteOrderMark;
  UINTN Size = sizeof(Mark);
  return File->Write(File, &Size, &Mark);
}

// EFI_SUCCESS when the file's first two bytes are the byte-order mark, EFI_BUFFER_TOO_SMALL when
// they differ or cannot be read; an open error as it stands.
EFI_STATUS HasUnicodeTag(const ProcessorServices *Services, const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Services->OpenFileViaShell(Name, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  UINT64 Position = 0;
  File->GetPosition(File, &Position);
  UINT16 Mark = 0;
  UINTN Size = sizeof(Mark);
  Status = File->Read(File, &Size, &Mark);
  File->SetPosition(File, Position);
  Services->CloseFile(Handle);
  // A file of zero or one byte gives a short read and counts as untagged. On a little-endian
  // machine the mark is the bytes FF FE in the file.
  return !EFI_ERROR(Status) && Size == sizeof(Mark) && Mark == ByteOrderMark ? EFI_SUCCESS
                                                                             : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size) {
  // The file name follows the fixed part of EFI_FILE_INFO, so the buffer leaves 512 bytes, or 256
  // characters with the terminator, for it. A longer name makes GetInfo fail, and that error is
  // returned.
  UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + 512];
  UINTN BufferSize = sizeof(Buffer);
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Size = reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileSize;
  return EFI_SUCCESS;
}

// A full path for comparing file targets; the name itself when none can be made.
CHAR16 *FullTargetName(const ProcessorServices *Services, const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  // NUL is not a file in a directory, so it is not completed with one. Either way the result is a
  // fresh pool copy that the caller frees; null means no target or no memory.
  CHAR16 *Full = IsNulName(Name) ? nullptr : Services->FullPathOf(Name);
  return Full != nullptr ? Full : CopyTextIntoPool(Name);
}

// The refusals that need the variable store or the files themselves.
EFI_STATUS CheckTargetsInPlace(const ProcessorServices *Services, const RedirectionPlan &Plan) {
  for (Stream S : WrittenStreams) {
    const CHAR16 *Variable = PlanTarget(Plan, Kind::Variable, S).Name;
    BOOLEAN Volatile = TRUE;
    // Only a variable known to be non-volatile is refused. One that does not exist yet counts as
    // volatile and may be created, and one whose query fails is let through.
    if (Variable != nullptr && !EFI_ERROR(Services->IsVolatileVariable(Variable, &Volatile)) &&
        !Volatile) {
      return EFI_INVALID_PARAMETER;
    }
    const RedirectTarget &File = PlanTarget(Plan, Kind::File, S);
    // The encoding matters only when text is added to a file that is already there; a file written
    // anew gets its tag in OpenWrittenFile.
    if (File.Name == nullptr || !File.Append || IsNulName(File.Name) ||
        !Services->FileExists(File.Name)) {
      continue;
    }
    BOOLEAN Tagged = HasUnicodeTag(Services, File.Name) == EFI_SUCCESS;
    // Refuses text of one encoding at the end of a file of the other: ASCII onto a tagged file
    // (both TRUE) or Unicode onto an untagged one (both FALSE). A tag that cannot be read counts
    // as absent.
    if (Tagged == File.Ascii) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// With Ascii, File comes to hold an ASCII converter over the file it held (the converter closes
// it); EFI_OUT_OF_RESOURCES, File unchanged, when none can be made.
EFI_STATUS WrapAscii(BOOLEAN Ascii, TargetFile &File) {
  if (!Ascii) {
    return EFI_SUCCESS;
  }
  EFI_FILE_PROTOCOL *Converter = CreateAsciiConverterFile(File.Get(), FALSE);
  if (Converter == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // From now on the guard holds the converter alone; keeping the inner file as well would close it
  // twice.
  File.Replace(Converter);
  return EFI_SUCCESS;
}

// Opens an output or error file target as its operator asks.
EFI_STATUS OpenWrittenFile(const ProcessorServices *Services, const RedirectTarget &Target,
                           EFI_FILE_PROTOCOL **Opened) {
  *Opened = nullptr;
  BOOLEAN Nul = IsNulName(Target.Name);
  // Opening with the create mode does not shorten an existing file, so the old one is deleted
  // first; otherwise the end of a longer old text would remain behind the new one. The result is
  // not needed, since the file may not exist.
  if (!Target.Append && !Nul) {
    Services->DeleteFileByName(Target.Name);
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Services->OpenFileViaShell(Target.Name, &Handle, ReadWriteCreate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each return below closes the file through this guard until Release hands it out.
  TargetFile File(Services, Handle);
  if (!Nul) {
    // Stays 0 for a file written anew, which therefore gets a tag below unless it is ASCII. When
    // appending to a file of 10 bytes it becomes 10: the position moves there and no tag is
    // written into the middle.
    UINT64 Size = 0;
    if (Target.Append) {
      Status = GetFileSize(File.Get(), &Size);
      if (!EFI_ERROR(Status) && Size != 0) {
        Status = File.Get()->SetPosition(File.Get(), Size);
      }
    }
    if (!EFI_ERROR(Status) && !Target.Ascii && Size == 0) {
      Status = WriteUnicodeTag(File.Get());
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Wrapping comes last because the size, position and tag calls above must work on the file
  // itself and not through the converter.
  Status = WrapAscii(Target.Ascii, File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Opened = File.Release();
  return EFI_SUCCESS;
}

void PointOutput(const ProcessorServices *Services, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                 Stream S, EFI_FILE_PROTOCOL *File) {
  // The adapter and its handle change together in the system table, for programs that print
  // through the console instead of the shell parameters. A null adapter is stored too; Apply tests
  // for it.
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  if (S == Stream::Error) {
    // The file is stored before the adapter is made, so the destructor of StreamRedirection finds
    // and closes it even when no adapter can be made.
    Parameters->StdErr = File;
    St->StdErr = Services->CreateFileTextOutput(File, &St->StandardErrorHandle);
  } else {
    Parameters->StdOut = File;
    St->ConOut = Services->CreateFileTextOutput(File, &St->ConsoleOutHandle);
  }
}

void PointInput(const ProcessorServices *Services, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                EFI_FILE_PROTOCOL *File) {
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  Parameters->StdIn = File;
  // ConsoleInHandle is written by the same call, so that handle and protocol stand for the same
  // file.
  St->ConIn = Services->CreateFileTextInput(File, &St->ConsoleInHandle);
}

EFI_STATUS OpenTargets(const ProcessorServices *Services, const RedirectionPlan &Plan,
                       EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  for (Stream S : ErrorFirst) {
    const RedirectTarget &Target = PlanTarget(Plan, Kind::File, S);
    if (Target.Name == nullptr) {
      continue;
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = OpenWrittenFile(Services, Target, &File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Hands the file over at once, so that a failure at the next target cannot lose it.
    PointOutput(Services, Parameters, S, File);
  }
  for (Stream S : WrittenStreams) {
    const RedirectTarget &Target = PlanTarget(Plan, Kind::Variable, S);
    if (Target.Name == nullptr) {
      continue;
    }
    // Storing null deletes the variable, so its old value is not kept in front of the new text;
    // with append it stays.
    if (!Target.Append) {
      Services->StoreShellVariable(Target.Name, nullptr);
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = Services->OpenEnvironmentVariableFile(Target.Name, &File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PointOutput(Services, Parameters, S, File);
  }
  const CHAR16 *InputVariable = PlanTarget(Plan, Kind::Variable, Stream::Input).Name;
  if (InputVariable != nullptr) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = Services->OpenEnvironmentVariableFile(InputVariable, &File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Only a variable with a value can be read.
    UINTN Size = 0;
    // Asks with room for zero bytes: a variable that holds something answers EFI_BUFFER_TOO_SMALL,
    // and any other answer means there is nothing to read.
    if (File->Read(File, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      // The file is not yet in the parameters, so the destructor of StreamRedirection would not
      // find it; it has to be closed here.
      Services->CloseFile(File);
      return EFI_INVALID_PARAMETER;
    }
    PointInput(Services, Parameters, File);
  }
  const RedirectTarget &Input = PlanTarget(Plan, Kind::File, Stream::Input);
  if (Input.Name != nullptr) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = Services->OpenFileViaShell(Input.Name, &Handle, EFI_FILE_MODE_READ);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Closes the input file if the converter cannot be made; otherwise Release passes it, or the
    // converter around it, to the parameters.
    TargetFile File(Services, Handle);
    Status = WrapAscii(Input.Ascii, File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PointInput(Services, Parameters, File.Release());
  }
  return EFI_SUCCESS;
}

// Scans, checks and opens; *Refused is set when a check refused the redirection before anything
// was opened.
EFI_STATUS ScanAndOpen(const ProcessorServices *Services, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                       CHAR16 *Line, const PipeStage *Stage, BOOLEAN *Refused) {
  // Every operator holds a '<' or a '>': a line with neither (most lines) redirects nothing and
  // can be refused for nothing.
  *Refused = FALSE;
  const CHAR16 *P = Line;
  while (*P != 0 && *P != u'<' && *P != u'>') {
    ++P;
  }
  if (*P == 0) {
    return EFI_SUCCESS;
  }
  RedirectionPlan Plan;
  EFI_STATUS Status = ScanRedirections(Line, &Plan);
  if (!EFI_ERROR(Status)) {
    // Holds one full path for each stream, null where the stream has no file target, so that two
    // spellings of the same file can be compared.
    CHAR16 *Full[RedirectStreamCount] = {};
    for (UINTN S = 0; S < RedirectStreamCount; ++S) {
      Full[S] = FullTargetName(Services, PlanTarget(Plan, Kind::File, Stream(S)).Name);
    }
    // A direction already taken by the pipe counts in the check. On the right side of a pipe
    // SplitStdOut is null, so in "ls | sort > f" the output of sort is still free to be
    // redirected.
    BOOLEAN PipeIn = Stage != nullptr && Stage->SplitStdIn != nullptr;
    BOOLEAN PipeOut = Stage != nullptr && Stage->SplitStdOut != nullptr;
    Status = CheckRedirectionPlan(&Plan, Line, Full, PipeIn, PipeOut,
                                  (CurrentShellState.Flags & STARTUP_FLAG_NO_NEST) != 0);
    // The paths serve only the comparison and are freed whatever the check said; the files are
    // opened by the names in the plan.
    for (CHAR16 *Name : Full) {
      if (Name != nullptr) {
        ReleasePool(Name);
      }
    }
    if (!EFI_ERROR(Status)) {
      // These checks may open files and query variables, so they run only for a plan that has
      // passed the check of the line itself.
      Status = CheckTargetsInPlace(Services, Plan);
    }
    *Refused = EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      // Files opened before a failure stay assigned, for the destructor to close.
      Status = OpenTargets(Services, Plan, Parameters);
    }
  }
  // Must follow OpenTargets, which still uses the target names held by the plan.
  FreeRedirectionPlan(&Plan);
  return Status;
}

} // namespace

StreamRedirection::StreamRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                     const PipeStage *Stage)
    : Parameters(Parameters), Stage(Stage) {
  // Saves each console with its handle, and the three shell streams, before anything is changed.
  // The destructor finds out what to undo by comparing with these values, so the object must be
  // made before Apply touches a stream.
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  OldConIn = St->ConIn;
  OldConsoleInHandle = St->ConsoleInHandle;
  OldConOut = St->ConOut;
  OldConsoleOutHandle = St->ConsoleOutHandle;
  OldStdErrConsole = St->StdErr;
  OldStandardErrorHandle = St->StandardErrorHandle;
  OldStdIn = Parameters != nullptr ? Parameters->StdIn : nullptr;
  OldStdOut = Parameters != nullptr ? Parameters->StdOut : nullptr;
  OldStdErr = Parameters != nullptr ? Parameters->StdErr : nullptr;
}

EFI_STATUS StreamRedirection::Apply(CHAR16 *Line) {
  if (Parameters == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Line == nullptr) {
    return EFI_SUCCESS;
  }
  const ProcessorServices *Services = GetProcessorServices();
  // Pipe files go into the shell parameters only; the consoles of the system table stay as they
  // are. They are set before the scan, so a redirection that is accepted replaces them.
  if (Stage != nullptr) {
    if (Stage->SplitStdIn != nullptr) {
      Parameters->StdIn = Stage->SplitStdIn;
    }
    if (Stage->SplitStdOut != nullptr) {
      Parameters->StdOut = Stage->SplitStdOut;
    }
  }
  BOOLEAN Refused = FALSE;
  EFI_STATUS Status = ScanAndOpen(Services, Parameters, Line, Stage, &Refused);
  // Nothing was opened in this case and the pipe files belong to RunPipe, so putting the pointers
  // back is enough. After a later failure the opened files stay in place for the destructor.
  if (Refused) {
    // A refused redirection leaves the streams as they were.
    Parameters->StdIn = OldStdIn;
    Parameters->StdOut = OldStdOut;
    Parameters->StdErr = OldStdErr;
  }

  // A console that could not be made leaves the command without it.
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  if (ConsolesChanged()) {
    // The header of the system table carries a checksum over the table, which no longer matches
    // once a console pointer or handle is changed.
    UpdateSystemTableCrc();
  }
  // An adapter that could not be made shows up only here, as a null console. It turns the result
  // into an error even when each target was opened, and RunWithRedirection then does not run the
  // command.
  if (St->ConIn == nullptr || St->ConOut == nullptr || St->StdErr == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (Status == EFI_NOT_FOUND) {
    Services->Print(ProcessorMessage::RedundantRedirection, nullptr, Status, 0);
  } else if (EFI_ERROR(Status)) {
    Services->Print(ProcessorMessage::UnableToRedirect, nullptr, Status, 0);
  }
  return Status;
}

StreamRedirection::~StreamRedirection() {
  // Apply refuses null parameters before it changes anything, so there is nothing to undo.
  if (Parameters == nullptr) {
    return;
  }
  const ProcessorServices *Services = GetProcessorServices();
  // Puts each current stream next to its saved value and the pipe file it may hold. Standard error
  // has no pipe file, as a stage carries only input and output.
  struct {
    SHELL_FILE_HANDLE *Current;
    SHELL_FILE_HANDLE Old;
    EFI_FILE_PROTOCOL *StageFile;
  } Streams[] = {
      {&Parameters->StdIn, OldStdIn, Stage != nullptr ? Stage->SplitStdIn : nullptr},
      {&Parameters->StdOut, OldStdOut, Stage != nullptr ? Stage->SplitStdOut : nullptr},
      {&Parameters->StdErr, OldStdErr, nullptr},
  };
  for (auto &S : Streams) {
    if (*S.Current == S.Old) {
      continue;
    }
    // Closes what the redirection opened but not a pipe file, which RunPipe still needs. While the
    // left side of "ls < in | sort" ends, StdIn holds "in" and is closed, and StdOut holds the
    // memory file and is only replaced.
    if (*S.Current != nullptr && *S.Current != S.StageFile) {
      Services->CloseFile(*S.Current);
    }
    *S.Current = S.Old;
  }

  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  // Must be asked before the consoles are put back; afterwards the comparison would find no
  // difference and the checksum would stay wrong.
  BOOLEAN Restored = ConsolesChanged();
  // A console that differs from the saved one is an adapter made by PointInput or PointOutput, so
  // it is freed here; the saved console is not ours to free.
  if (St->ConIn != OldConIn) {
    if (St->ConIn != nullptr) {
      Services->FreeFileTextInput(St->ConIn);
    }
    St->ConIn = OldConIn;
    St->ConsoleInHandle = OldConsoleInHandle;
  }
  if (St->ConOut != OldConOut) {
    if (St->ConOut != nullptr) {
      Services->FreeFileTextOutput(St->ConOut);
    }
    St->ConOut = OldConOut;
    St->ConsoleOutHandle = OldConsoleOutHandle;
  }
  // The three consoles are restored one by one, because a line such as "ls 2> f" replaces only one
  // of them.
  if (St->StdErr != OldStdErrConsole) {
    if (St->StdErr != nullptr) {
      Services->FreeFileTextOutput(St->StdErr);
    }
    St->StdErr = OldStdErrConsole;
    St->StandardErrorHandle = OldStandardErrorHandle;
  }
  if (Restored) {
    UpdateSystemTableCrc();
  }
}

BOOLEAN StreamRedirection::ConsolesChanged() const {
  const EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  // Handles are compared as well as protocols, since they are table fields too and a change in one
  // alone also makes the checksum wrong.
  return St->ConIn != OldConIn || St->ConsoleInHandle != OldConsoleInHandle ||
         St->ConOut != OldConOut || St->ConsoleOutHandle != OldConsoleOutHandle ||
         St->StdErr != OldStdErrConsole || St->StandardErrorHandle != OldStandardErrorHandle;
}
