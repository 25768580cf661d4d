// A shell for the command-line processor's tests: probe commands that record what they got, an
// in-memory volume "fs0:", shell variables and aliases, console adapters and a message log,
// bound as the processor's services.
#include "shell/core/cmdline/test/ProcessorFixture.h"

#include "commonlib/pool/ServiceTables.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/Pipeline.h"
#include "shell/core/cmdline/Redirection.h"
#include "shell/core/parameters/ShellParameters.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/script/ScriptEngine.h"

#include <algorithm>
#include <cstring>

namespace proctest {

// Runs command lines against a shell held in memory and records what happened, so that tests can
// compare it afterwards. SetUp points Current at the test's shell state and Fixture at the test
// itself before a line runs, because the services and probes are plain function pointers that can
// capture nothing. A line goes through Run to the processor, which calls back into the Services
// table to find names, open files and start a probe; the probe notes its arguments and streams in
// Current->Calls. Counts of open files and adapters rise and fall along the way, and TearDown
// expects them back at zero.
Shell *Current = nullptr;

// Changes ASCII letters only, by the fixed distance of 32 between the two cases; other characters
// pass through.
std::u16string Upper(std::u16string Text) {
  for (auto &C : Text) {
    if (C >= u'a' && C <= u'z') {
      C = char16_t(C - 32);
    }
  }
  return Text;
}

std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

// The size is in bytes and covers the terminator, two bytes for each character. The copy belongs
// to whoever receives it.
CHAR16 *PoolCopy(const std::u16string &Text) {
  return static_cast<CHAR16 *>(DuplicateIntoPool((Text.size() + 1) * 2, Text.c_str()));
}

// Words split at blanks; quotes group (removed with StripQuotes); "^" takes the next character.
EFI_STATUS SplitWords(const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc) {
  std::vector<std::u16string> Words;
  std::u16string Word;
  // Any tells an empty quoted word from no word at all: "\"\"" with its quotes stripped still
  // counts as an argument, while a run of blanks adds none.
  bool Quoted = false, Any = false;
  for (const CHAR16 *P = Line; *P != 0; ++P) {
    // The caret is dropped and the next character taken literally, inside quotes too, so "d^\"e\"
    // opens no quoted part at its first quote. A caret at the very end has nothing to escape and
    // is kept as text.
    if (*P == u'^' && P[1] != 0) {
      Word += *++P;
      Any = true;
    } else if (*P == u'"') {
      Quoted = !Quoted;
      Any = true;
      if (!StripQuotes) {
        Word += u'"';
      }
    } else if (*P == u' ' && !Quoted) {
      if (Any) {
        Words.push_back(Word);
      }
      Word.clear();
      Any = false;
    } else {
      Word += *P;
      Any = true;
    }
  }
  // A word whose quote is still open is left out, but the words before it are returned along with
  // the error.
  if (Any && !Quoted) {
    Words.push_back(Word);
  }
  *Argc = Words.size();
  *Argv = static_cast<CHAR16 **>(ObtainZeroedPool((Words.size() + 1) * sizeof(CHAR16 *)));
  // The array is allocated on failure too, so the caller has to free it whatever the status. Its
  // extra zeroed entry leaves a null after the last argument.
  for (size_t I = 0; I < Words.size(); ++I) {
    (*Argv)[I] = PoolCopy(Words[I]);
  }
  return Quoted ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

namespace {

constexpr UINT32 StubSignature = 0x42555453; // "STUB"

// Makes the key used in Files and Directories: "out.txt" becomes "FS0:\OUT.TXT", and a name with a
// colon is only raised to upper case. Tests must therefore store their keys in upper case. The
// current mapping plays no part.
std::u16string FullPath(const std::u16string &Name) {
  if (Name.find(u':') != std::u16string::npos) {
    return Upper(Name);
  }
  return Upper(u"FS0:\\" + Name);
}

// A file of the stub shell: a volume file, a variable, a console stream or the NUL file.
struct StubFile {
  EFI_FILE_PROTOCOL Protocol{};
  UINT32 Signature = StubSignature;
  std::string Kind;
  std::u16string Key;
  UINT64 Position = 0;
  bool Static = false;

  static StubFile *Of(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<StubFile *>(This); }

  // The bytes a read sees.
  Bytes Content() const {
    if (Kind == "file") {
      return Current->Files[Key];
    }
    if (Kind == "variable") {
      return Ucs2(Current->Variables[Key], true);
    }
    return {};
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    StubFile *F = Of(This);
    // Lets a test make volume reads fail; variables and consoles are not affected.
    if (F->Kind == "file" && Current->FailReads) {
      *Size = 0;
      return EFI_DEVICE_ERROR;
    }
    Bytes C = F->Content();
    // A read of size zero on a variable that has a value reports that the buffer is too small
    // instead of passing for the end of the file.
    if (F->Kind == "variable" && *Size == 0 && !Current->Variables[F->Key].empty()) {
      return EFI_BUFFER_TOO_SMALL;
    }
    // A position past the end would make the unsigned subtraction wrap, so it counts as nothing
    // left. With 10 bytes and position 8, a read of 64 returns 2 and the next returns 0 with
    // success, which is how the end is told.
    UINT64 Left = F->Position < C.size() ? C.size() - F->Position : 0;
    *Size = std::min<UINT64>(*Size, Left);
    if (*Size != 0) {
      std::memcpy(Buffer, C.data() + F->Position, *Size);
    }
    F->Position += *Size;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer) {
    StubFile *F = Of(This);
    auto *B = static_cast<const unsigned char *>(Buffer);
    if (F->Kind == "file") {
      Bytes &C = Current->Files[F->Key];
      // The file grows when the write reaches past its end, with zeros in any gap, and is never
      // shortened: writing 2 bytes at the start of a 10-byte file keeps the other 8.
      if (C.size() < F->Position + *Size) {
        C.resize(F->Position + *Size);
      }
      if (*Size != 0) {
        std::memcpy(C.data() + F->Position, B, *Size);
      }
      F->Position += *Size;
      return EFI_SUCCESS;
    }
    std::u16string Text;
    // Builds characters from byte pairs, low byte first, so 0x0D 0x00 becomes a carriage return.
    // An odd last byte is ignored, and adding 1 to the index instead of subtracting from the size
    // keeps a size of zero from wrapping.
    for (UINTN I = 0; I + 1 < *Size; I += 2) {
      char16_t C = char16_t(B[I] | (B[I + 1] << 8));
      // The byte order mark is dropped, so it does not end up inside a variable's value or the
      // console text.
      if (C != 0xFEFF) {
        Text += C;
      }
    }
    // Text is appended and the position is ignored. A NUL file matches neither kind: its text is
    // thrown away and the write still succeeds.
    if (F->Kind == "variable") {
      Current->Variables[F->Key] += Text;
    } else if (F->Kind == "console") {
      Current->ConsoleOut += Text;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    StubFile *F = Of(This);
    // The console files are shared by all the streams of a test, so closing one does nothing;
    // other files are deleted here and their handle is dead afterwards.
    if (!F->Static) {
      --Current->OpenFiles;
      delete F;
    }
    return EFI_SUCCESS;
  }

  explicit StubFile(std::string FileKind, std::u16string FileKey = u"", bool IsStatic = false)
      : Kind(std::move(FileKind)), Key(std::move(FileKey)), Static(IsStatic) {
    // Functions not set in this constructor stay null from the initialiser of Protocol.
    Protocol.Read = Read;
    Protocol.Write = Write;
    Protocol.Close = Close;
    Protocol.GetPosition = [](EFI_FILE_PROTOCOL *This, UINT64 *Position) EFIAPI -> EFI_STATUS {
      *Position = Of(This)->Position;
      return EFI_SUCCESS;
    };
    Protocol.SetPosition = [](EFI_FILE_PROTOCOL *This, UINT64 Position) EFIAPI -> EFI_STATUS {
      Of(This)->Position = Position;
      return EFI_SUCCESS;
    };
    Protocol.GetInfo = [](EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size, VOID *Buffer)
                           EFIAPI -> EFI_STATUS {
      // Follows the usual UEFI two-call pattern: a buffer that is too small gets the needed size
      // back. The 2 bytes past the fixed part hold the terminator of an empty file name, and of
      // the fields just FileSize is filled in.
      if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
        *Size = SIZE_OF_EFI_FILE_INFO + 2;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memset(Buffer, 0, SIZE_OF_EFI_FILE_INFO + 2);
      static_cast<EFI_FILE_INFO *>(Buffer)->FileSize = Of(This)->Content().size();
      return EFI_SUCCESS;
    };
    // Pairs with the decrement in Close, which tests the same flag; the two must agree or the
    // count checked in TearDown goes wrong.
    if (!Static) {
      ++Current->OpenFiles;
    }
  }
};
static_assert(offsetof(StubFile, Protocol) == 0);

// Statics of the test program, not of an image.
StubFile *ConsoleIn, *ConsoleOut, *ConsoleErr;

// Pipe handles are compared by address before the cast, so they are named "pipe" whatever object
// is behind them. After that a handle without the stub's signature is taken for a wrapper and
// named "ascii".
std::string KindOf(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) {
    return "none";
  }
  PipeStage *Stage = FrontPipeStage();
  if (Stage != nullptr && (Handle == Stage->SplitStdIn || Handle == Stage->SplitStdOut)) {
    return "pipe";
  }
  auto *F = static_cast<StubFile *>(Handle);
  return F->Signature == StubSignature ? F->Kind : "ascii";
}

// Text output adapter over a file: writes the UCS-2 text to it.
struct Adapter {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_FILE_PROTOCOL *File;
};

// Probe commands --------------------------------------------------------------------------------
ProcessorTest *Fixture = nullptr;

// Copies the arguments and stream kinds at once, since Parameters changes from one command to the
// next. Probes call it first, so that Calls.back() is their own entry when they add to it.
SHELL_STATUS Record(const CHAR16 *Name) {
  EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
  ProbeCall Call;
  Call.Name = Name;
  for (UINTN I = 0; I < P.Argc; ++I) {
    Call.Argv.push_back(P.Argv[I]);
  }
  Call.StdIn = KindOf(P.StdIn);
  Call.StdOut = KindOf(P.StdOut);
  Call.StdErr = KindOf(P.StdErr);
  Current->Calls.push_back(Call);
  return SHELL_SUCCESS;
}

void WriteText(SHELL_FILE_HANDLE Handle, const std::u16string &Text) {
  auto *F = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  // The size is in bytes and leaves out the terminator, which would otherwise end up in the file.
  UINTN Size = Text.size() * 2;
  F->Write(F, &Size, Text.data());
}

// CanAffect is handed to the processor along with the result. The probes "fail" and "quiet" return
// the same error and differ in this flag alone.
struct Probe {
  const char16_t *Name;
  BOOLEAN CanAffect;
  SHELL_STATUS (*Run)(const CHAR16 *Name);
};

const Probe Probes[] = {
    // Writes its arguments to its output, and "err" to its error stream.
    {u"probe", TRUE,
     [](const CHAR16 *Name) {
       Record(Name);
       std::u16string Text;
       EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
       for (UINTN I = 1; I < P.Argc; ++I) {
         Text += (I > 1 ? u" " : u"") + std::u16string(P.Argv[I]);
       }
       WriteText(P.StdOut, Text + u"\r\n");
       WriteText(P.StdErr, u"err\r\n");
       return SHELL_SUCCESS;
     }},
    // Copies its input to its output.
    {u"cat", TRUE,
     [](const CHAR16 *Name) {
       Record(Name);
       EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
       auto *In = static_cast<EFI_FILE_PROTOCOL *>(P.StdIn);
       Bytes All;
       // Reads 64 bytes at a time until an error or a size of zero: 130 bytes arrive as 64, 64 and
       // 2, then 0 ends the loop. A failing read ends it as well, leaving what was read so far.
       for (;;) {
         unsigned char Chunk[64];
         UINTN Size = sizeof(Chunk);
         if (EFI_ERROR(In->Read(In, &Size, Chunk)) || Size == 0) {
           break;
         }
         All.insert(All.end(), Chunk, Chunk + Size);
       }
       Current->Calls.back().Read = All;
       auto *Out = static_cast<EFI_FILE_PROTOCOL *>(P.StdOut);
       UINTN Size = All.size();
       Out->Write(Out, &Size, All.data());
       return SHELL_SUCCESS;
     }},
    {u"fail", TRUE, [](const CHAR16 *Name) { return Record(Name), SHELL_INVALID_PARAMETER; }},
    {u"quiet", FALSE, [](const CHAR16 *Name) { return Record(Name), SHELL_INVALID_PARAMETER; }},
    {u"abort", TRUE, [](const CHAR16 *Name) { return Record(Name), SHELL_ABORTED; }},
    // A script-flow command: moves the running script to the label its argument names.
    {u"goto", FALSE,
     [](const CHAR16 *Name) {
       Record(Name);
       EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
       std::u16string Label = u":" + std::u16string(P.Argc > 1 ? P.Argv[1] : u"");
       RunningScript *Script = PeekScriptStack();
       // The lines form a ring whose head is Lines itself, so the walk stops on returning to it.
       // The cast from a link to its line relies on the link being the first member.
       for (ListLink *L = Script != nullptr ? Script->Lines.Next : nullptr;
            L != nullptr && L != &Script->Lines; L = L->Next) {
         auto *Line = reinterpret_cast<ScriptLine *>(L);
         if (Upper(Line->Text) == Upper(Label)) {
           Script->CurrentLine = Line;
           return SHELL_SUCCESS;
         }
       }
       // Without a matching line, or without a running script, the label "there" still succeeds,
       // so a test can have both outcomes with no script loaded.
       return Label == u":there" ? SHELL_SUCCESS : SHELL_NOT_FOUND;
     }},
    // "exit", or "exit /b code" that ends only the script.
    {u"exit", TRUE,
     [](const CHAR16 *Name) {
       Record(Name);
       EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
       bool ScriptOnly = P.Argc > 1 && Upper(P.Argv[1]) == u"/B";
       // The code is read from the second argument and is 3 without one, so "exit 5" also ends
       // with 3. Base 0 accepts hexadecimal: "exit /b 0x10" gives 16.
       UINT64 Code = P.Argc > 2 ? std::stoul(Narrow(P.Argv[2]), nullptr, 0) : 3;
       ToggleExitRequest(ScriptOnly, Code);
       return SHELL_STATUS(Code);
     }},
    // Records whether echo is on.
    {u"echoed", TRUE,
     [](const CHAR16 *Name) {
       Record(Name);
       // The state is added as one more argument of the recorded call, after those the line gave.
       Current->Calls.back().Argv.push_back(GetEchoState() ? u"on" : u"off");
       return SHELL_SUCCESS;
     }},
    {u"echo", FALSE,
     [](const CHAR16 *Name) {
       Record(Name);
       EFI_SHELL_PARAMETERS_PROTOCOL &P = Fixture->Parameters;
       // Without arguments the state stays as it is; "-on" in either case turns echo on and any
       // other first argument turns it off.
       if (P.Argc > 1) {
         SetEchoState(Upper(P.Argv[1]) == u"-ON");
       }
       return SHELL_SUCCESS;
     }},
    {u"help", TRUE, [](const CHAR16 *Name) { return Record(Name); }},
};

// Ignores case, so "PROBE" runs "probe". The pointer is into the fixed table and is not to be
// freed.
const Probe *FindProbe(const CHAR16 *Name) {
  for (const Probe &P : Probes) {
    if (Upper(P.Name) == Upper(Name)) {
      return &P;
    }
  }
  return nullptr;
}

// Holds the list of variable names after the service has returned a pointer into it.
std::u16string NameList;

const char *MessageName(ProcessorMessage M) {
  switch (M) {
  case ProcessorMessage::NotRecognized:
    return "not recognized";
  case ProcessorMessage::CommandError:
    return "command error";
  case ProcessorMessage::ScriptError:
    return "script error";
  case ProcessorMessage::InvalidMapping:
    return "invalid mapping";
  case ProcessorMessage::InvalidPipe:
    return "invalid pipe";
  case ProcessorMessage::RedundantRedirection:
    return "redundant redirection";
  case ProcessorMessage::UnableToRedirect:
    return "unable to redirect";
  }
  return "?";
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *MakeOutput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  // The error adapter is recognised by where its handle is to be stored. Returning before the
  // allocation leaves the count alone, as there will be nothing to close.
  if (Current->FailErrorAdapter && Handle == &ModuleSystemTable->StandardErrorHandle) {
    return nullptr;
  }
  auto *A = new Adapter;
  A->File = static_cast<EFI_FILE_PROTOCOL *>(File);
  A->Out.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *Text)
                            EFIAPI -> EFI_STATUS {
    auto *Self = reinterpret_cast<Adapter *>(This);
    WriteText(Self->File, Text);
    return EFI_SUCCESS;
  };
  *Handle = A;
  ++Current->Adapters;
  return &A->Out;
}

// The entries are matched to the members of ProcessorServices by position, so a new or moved
// member there needs the same change here.
const ProcessorServices Services = {
    {[](const CHAR16 *Name) -> BOOLEAN { return FindProbe(Name) != nullptr; },
     [](const CHAR16 *Name) -> const CHAR16 * {
       std::u16string Lower(Name);
       // The name is lowered before the lookup, so an alias matches in either case as long as the
       // test stores its key in lower case. Variables below are looked up with case.
       std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                      [](char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; });
       auto It = Current->Aliases.find(Lower);
       return It == Current->Aliases.end() ? nullptr : It->second.c_str();
     },
     [](const CHAR16 *Name) -> const CHAR16 * {
       if (Name == nullptr) {
         NameList.clear();
         for (const auto &[K, V] : Current->Variables) {
           NameList += K;
           NameList += u'\0';
         }
         NameList += u'\0';
         return NameList.c_str();
       }
       auto It = Current->Variables.find(Name);
       return It == Current->Variables.end() ? nullptr : It->second.c_str();
     },
     [](UINTN, const CHAR16 **, const CHAR16 **) -> BOOLEAN { return FALSE; }, SplitWords, nullptr},
    []() { return &Fixture->Parameters; },
    [](const CHAR16 *Name, SHELL_STATUS *Result, BOOLEAN *CanAffect) -> EFI_STATUS {
      // An unknown name returns before the two outputs are touched.
      const Probe *P = FindProbe(Name);
      if (P == nullptr) {
        return EFI_NOT_FOUND;
      }
      *CanAffect = P->CanAffect;
      *Result = P->Run(Name);
      return EFI_SUCCESS;
    },
    []() -> BOOLEAN { return IsExitRequested(); },
    [](UINT64 *Line) -> BOOLEAN {
      // A script on the stack takes precedence over the values a test sets. When its current line
      // is the list head there is no line to read a number from, so 0 is reported.
      RunningScript *Script = PeekScriptStack();
      if (Script != nullptr) {
        *Line = &Script->CurrentLine->Link != &Script->Lines ? Script->CurrentLine->LineNumber : 0;
        return TRUE;
      }
      *Line = Current->ScriptLine;
      return Current->InScript;
    },
    [](const CHAR16 *Name, const CHAR16 *Value) -> EFI_STATUS {
      // A null or empty value deletes the variable, so the map holds no empty one set this way.
      if (Value == nullptr || *Value == 0) {
        Current->Variables.erase(Name);
      } else {
        Current->Variables[Name] = Value;
      }
      return EFI_SUCCESS;
    },
    [](const CHAR16 *Name, const CHAR16 *) -> CHAR16 * {
      // The name as given is tried before the endings: "run" looks for "FS0:\RUN", then
      // "FS0:\RUN.NSH", then "FS0:\RUN.EFI", and the first one present wins.
      for (const char16_t *Ext : {u"", u".nsh", u".efi"}) {
        std::u16string Full = FullPath(std::u16string(Name) + Ext);
        if (Current->Files.count(Full) > 0) {
          return PoolCopy(Full);
        }
      }
      return nullptr;
    },
    [](const CHAR16 *Name) -> BOOLEAN { return Current->Files.count(FullPath(Name)) > 0; },
    [](const CHAR16 *Name) -> BOOLEAN {
      auto &D = Current->Directories;
      return std::find(D.begin(), D.end(), FullPath(Name)) != D.end();
    },
    [](const CHAR16 *Name) -> CHAR16 * { return PoolCopy(FullPath(Name)); },
    [](const CHAR16 *Text) -> EFI_STATUS {
      std::u16string Map = Upper(Text);
      // These two mappings exist; for another name the current mapping is left unchanged.
      if (Map != u"FS0:" && Map != u"FS1:") {
        return EFI_NOT_FOUND;
      }
      Current->CurrentMapping = Map;
      return EFI_SUCCESS;
    },
    []() {},
    [](const CHAR16 *Name, const CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *P) -> EFI_STATUS {
      // The name and line are noted before anything else, so a test can check which script was
      // chosen without running it.
      Current->ScriptRun = std::u16string(Name) + u"|" + Line;
      if (!Current->RealScripts) {
        return EFI_SUCCESS;
      }
      CHAR16 **SavedArgv = nullptr;
      UINTN SavedArgc = 0;
      EFI_STATUS Status = ReplaceArguments(P, Line, 1, &SavedArgv, &SavedArgc);
      if (!EFI_ERROR(Status)) {
        // The name is used as the key without FullPath, so it has to be a full path already. The
        // file is closed before the arguments are restored, and they are restored on failure too.
        auto *File = new StubFile("file", Upper(Name));
        Status = RunScriptLines(File, Name, P);
        File->Protocol.Close(&File->Protocol);
      }
      RestoreArguments(P, &SavedArgv, &SavedArgc);
      return Status;
    },
    [](const CHAR16 *Name, const CHAR16 *, EFI_STATUS *Start) -> EFI_STATUS {
      Current->StartedImage = Name;
      *Start = Current->ImageStatus;
      return EFI_SUCCESS;
    },
    [](const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) -> EFI_STATUS {
      // "NUL" is tested before the path is built, so it never becomes a file on the volume.
      if (Upper(Name) == u"NUL") {
        *Handle = new StubFile("nul");
        return EFI_SUCCESS;
      }
      std::u16string Full = FullPath(Name);
      // A missing file is created just when the mode asks for it. An existing one keeps its
      // contents, and the new handle starts at position 0.
      if (Current->Files.count(Full) == 0) {
        if ((Mode & EFI_FILE_MODE_CREATE) == 0) {
          return EFI_NOT_FOUND;
        }
        Current->Files[Full] = {};
      }
      *Handle = new StubFile("file", Full);
      return EFI_SUCCESS;
    },
    [](SHELL_FILE_HANDLE Handle) -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(Handle);
      return F->Close(F);
    },
    [](const CHAR16 *Name) -> EFI_STATUS {
      Current->Files.erase(FullPath(Name));
      return EFI_SUCCESS;
    },
    [](const CHAR16 *Name) -> BOOLEAN { return Current->Files.count(FullPath(Name)) > 0; },
    [](const CHAR16 *Name, BOOLEAN *Volatile) -> EFI_STATUS {
      *Volatile = !Current->NonVolatile[Name];
      // A variable not listed in NonVolatile reads as false there and so counts as volatile.
      return EFI_SUCCESS;
    },
    [](const CHAR16 *Name, EFI_FILE_PROTOCOL **File) -> EFI_STATUS {
      *File = &(new StubFile("variable", Name))->Protocol;
      return EFI_SUCCESS;
    },
    MakeOutput,
    [](SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) -> EFI_SIMPLE_TEXT_INPUT_PROTOCOL * {
      // Its In functions stay null: the adapter stands for the input and is counted, but no key
      // can be read through it.
      auto *A = new Adapter;
      A->File = static_cast<EFI_FILE_PROTOCOL *>(File);
      *Handle = A;
      ++Current->Adapters;
      return &A->In;
    },
    [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
      --Current->Adapters;
      delete reinterpret_cast<Adapter *>(Out);
    },
    [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
      --Current->Adapters;
      // In is not the first member, so its offset is taken off to reach the address that new
      // returned.
      delete reinterpret_cast<Adapter *>(reinterpret_cast<UINT8 *>(In) - offsetof(Adapter, In));
    },
    [](ProcessorMessage Message, const CHAR16 *Text, EFI_STATUS Status, UINT64 Line) {
      std::string M = MessageName(Message);
      if (Text != nullptr) {
        M += " '" + Narrow(Text) + "'";
      }
      if (Message == ProcessorMessage::CommandError || Message == ProcessorMessage::ScriptError) {
        M += " " + std::to_string(Status & 0xFF);
      }
      if (Message == ProcessorMessage::ScriptError) {
        M += " line " + std::to_string(Line);
      }
      Current->Messages.push_back(M);
    },
};

} // namespace

// The service tables are captured first, because the steps after it rely on them. The console
// files are made static, so closing a stream during a line does not delete them.
void ProcessorTest::SetUp() {
  platform::Platform &P = platform::CreatePlatform();
  CaptureServiceTables(nullptr, &P.SystemTable);
  Current = &S;
  Fixture = this;
  ResetCommandState();
  ConsoleIn = new StubFile("console", u"", true);
  ConsoleOut = new StubFile("console", u"", true);
  ConsoleErr = new StubFile("console", u"", true);
  Parameters.StdIn = ConsoleIn;
  Parameters.StdOut = ConsoleOut;
  Parameters.StdErr = ConsoleErr;
  SetProcessorServices(&Services);
  // The platform may start without consoles; the redirection checks that they are there.
  static EFI_SIMPLE_TEXT_INPUT_PROTOCOL NoInput{};
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL NoOutput{};
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  St->ConIn = St->ConIn != nullptr ? St->ConIn : &NoInput;
  St->ConOut = St->ConOut != nullptr ? St->ConOut : &NoOutput;
  St->StdErr = St->StdErr != nullptr ? St->StdErr : &NoOutput;
  // The table has just been changed, so its checksum is brought up to date; Run compares it before
  // and after a line.
  UpdateSystemTableCrc();
}

void ProcessorTest::TearDown() {
  // Every file and adapter a line opened is closed again.
  EXPECT_EQ(S.OpenFiles, 0);
  EXPECT_EQ(S.Adapters, 0);
  EXPECT_EQ(FrontPipeStage(), nullptr);
  EXPECT_EQ(Parameters.StdOut, ConsoleOut);
  EXPECT_EQ(PeekScriptStack(), nullptr);
  FreeCommandState();
  SetProcessorServices(nullptr);
  // Deleted directly, since Close leaves static files alone. Current and Fixture are cleared last,
  // so they stay valid while the state is freed.
  delete ConsoleIn;
  delete ConsoleOut;
  delete ConsoleErr;
  Current = nullptr;
  Fixture = nullptr;
}

// A redirected line may swap the console entries of the system table. Comparing the output pointer
// and the checksum around the call shows whether the table came back as it was, whatever status
// the line returned.
EFI_STATUS ProcessorTest::Run(const std::u16string &Line, EFI_STATUS *ExitStatus) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = ModuleSystemTable->ConOut;
  UINT32 Crc = ModuleSystemTable->Hdr.CRC32;
  EFI_STATUS Status = RunCommandLine(Line.c_str(), ExitStatus);
  EXPECT_EQ(ModuleSystemTable->ConOut, ConOut);
  EXPECT_EQ(ModuleSystemTable->Hdr.CRC32, Crc);
  return Status;
}

} // namespace proctest
