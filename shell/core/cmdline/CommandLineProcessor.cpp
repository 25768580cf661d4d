// The command-line processor: one line of text from the prompt, a script, the shell's own command
// line or Execute, turned into the run of a command, a script, an image or a mapping change.
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/parameters/ArgumentSplit.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/cmdline/CommandLineText.h"
#include "shell/core/cmdline/Pipeline.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/cmdline/Redirection.h"
#include "shell/core/cmdline/RedirectionScan.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// Points to a table owned by whoever bound it: just the address is kept, so the table must outlive
// its use here. RunCommandLineInStage answers EFI_NOT_READY while it is null; the other functions
// expect it to be bound already.
const ProcessorServices *Services = nullptr;

constexpr UINT64 ShellStatusBit = 1ull << 63;

// Prints the not-recognized message for Word and stores SHELL_NOT_FOUND in "lasterror".
void ReportUnknown(const CHAR16 *Word) {
  Services->Print(ProcessorMessage::NotRecognized, Word, EFI_SUCCESS, 0);
  StoreLastError(UINT32(SHELL_NOT_FOUND));
}

BOOLEAN EndsWithNoCase(const CHAR16 *Name, const CHAR16 *Ending) {
  UINTN Length = CountWideChars(Name);
  UINTN EndingLength = CountWideChars(Ending);
  // The length test comes first so that the offset cannot wrap below zero, and it is strict, so a
  // bare ".nsh" does not count. For "a.nsh" and ".NSH" the comparison starts at offset 5 - 4 = 1.
  return Length > EndingLength && SameNameNoCase(Name + Length - EndingLength, Ending);
}

} // namespace

void SetProcessorServices(const ProcessorServices *NewServices) {
  Services = NewServices;
}
const ProcessorServices *GetProcessorServices() {
  return Services;
}

EFI_STATUS StoreLastError(UINT32 Code) {
  // The code is widened from 32 bits, so the text has at most eight digits: SHELL_NOT_FOUND (14)
  // is stored as "0xE".
  return StoreLastErrorCode(Code);
}

EFI_STATUS StoreLastErrorCode(UINT64 Code) {
  // Two characters of prefix, up to sixteen digits for 64 bits and the terminator make 19.
  CHAR16 Text[19] = {u'0', u'x'};
  UINTN Digits = 1;
  // Counts the digits needed without leading zeros; starting from one digit makes code 0 come out
  // as "0x0".
  for (UINT64 Rest = Code >> 4; Rest != 0; Rest >>= 4) {
    ++Digits;
  }
  for (UINTN Index = 0; Index < Digits; ++Index) {
    // Takes the highest digit first. For 0x1F, Digits is 2: a shift by 4 gives 1, then a shift by
    // 0 gives 15, written as "F", so the text is "0x1F".
    UINT32 Nibble = UINT32(Code >> (4 * (Digits - 1 - Index))) & 0xF;
    Text[2 + Index] = CHAR16(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  Text[2 + Digits] = 0;
  Services->StoreShellVariable(u"debuglasterror", Text);
  Services->StoreShellVariable(u"lasterror", Text);
  return EFI_SUCCESS;
}

CommandKind ClassifyCommand(const CHAR16 *Word) {
  // Registered names win over mappings and files, so a file on the path cannot hide a command of
  // the same name.
  if (Services->Text.IsCommandNameKnown(Word)) {
    return CommandKind::BuiltIn;
  }
  UINTN Length = CountWideChars(Word);
  if (Length > 0 && Word[Length - 1] == u':') {
    if (FindWideSubstring(Word, u" ") != nullptr) {
      return CommandKind::Unknown;
    }
    // The first colon must also be the last character: "fs0:" has it at index 3 of 4 and is a
    // mapping change, while in "fs0:a:" the first colon is at 3 and the last at 5, which gives
    // Unknown.
    return FindWideSubstring(Word, u":") == Word + Length - 1 ? CommandKind::MappingChange
                                                              : CommandKind::Unknown;
  }
  PoolPointer<CHAR16> Found(Services->FindFileOnPathWithExtensions(Word, u".NSH;.EFI"));
  if (!Found) {
    return CommandKind::Unknown;
  }
  // The ending is taken from the file found, not from the word typed: "setup" that resolves to
  // "setup.nsh" is a script.
  return EndsWithNoCase(Found.Get(), u".NSH") ? CommandKind::Script : CommandKind::File;
}

EFI_STATUS RunBuiltInCommand(const CHAR16 *Line, const CHAR16 *Word,
                             EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *ExitStatus) {
  // Only a line with a "^#" needs a copy to drop its carets in.
  PoolPointer<CHAR16> Copy;
  if (FindWideSubstring(Line, u"^#") != nullptr) {
    Copy.Reset(CopyTextIntoPool(Line));
    if (!Copy) {
      return EFI_OUT_OF_RESOURCES;
    }
    DropCaretsBeforeHash(Copy.Get());
  }

  // The parameters are shared with the code that called this command, so its vector is set aside
  // and put back below. A command that runs another line through the processor relies on this to
  // find its own arguments again.
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  // Splitting uses the copy when carets were dropped, so an argument typed as "^#1" reaches the
  // command as "#1".
  EFI_STATUS Status = Services->Text.SplitIntoArguments(Copy ? Copy.Get() : Line, TRUE,
                                                        &Parameters->Argv, &Parameters->Argc);
  // Both answers are needed after the command has run: flow commands such as "if" and "goto" end a
  // script by failing, ordinary ones do not.
  BOOLEAN FlowCommand = IsScriptFlowCommand(Word);
  UINT64 LineNumber = 0;
  BOOLEAN InScript = Services->RunningScriptLine(&LineNumber);
  if (!EFI_ERROR(Status)) {
    SHELL_STATUS CommandStatus = SHELL_SUCCESS;
    // The registry leaves the flag unwritten for a dynamic command: its result is kept like an
    // image's, so that a script sees it fail.
    BOOLEAN CanAffect = TRUE;
    Status = Services->RunRegisteredCommand(Word, &CommandStatus, &CanAffect);
    if (!EFI_ERROR(Status)) {
      if (ExitStatus != nullptr) {
        *ExitStatus = CommandStatus == SHELL_SUCCESS ? 0 : (CommandStatus | ShellStatusBit);
      }
      if (CanAffect) {
        StoreLastError(UINT32(CommandStatus));
      }
      // Once an exit is requested, the command's own small status is returned. It has no error
      // bit, so RunWithRedirection prints no error for it.
      if (Services->IsExitRequested()) {
        Status = EFI_STATUS(CommandStatus);
      } else if ((CommandStatus != SHELL_SUCCESS && FlowCommand) ||
                 (InScript && CommandStatus == SHELL_ABORTED)) {
        Status = EFI_ABORTED;
      }
    }
  }
  // Frees the vector made for this command, which must happen before the caller's pointers
  // overwrite it.
  FreeArgumentVector(Parameters->Argv, Parameters->Argc);
  Parameters->Argv = SavedArgv;
  Parameters->Argc = SavedArgc;
  // An ordinary failing command does not end the script.
  if (InScript && Status != EFI_ABORTED && !FlowCommand) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS DispatchByKind(CommandKind Kind, const CHAR16 *Line, const CHAR16 *Word,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *ExitStatus) {
  if (Kind == CommandKind::BuiltIn) {
    return RunBuiltInCommand(Line, Word, Parameters, ExitStatus);
  }
  if (Kind != CommandKind::Script && Kind != CommandKind::File) {
    return EFI_SUCCESS;
  }
  // A word with a colon that names an existing file is taken as typed; other words are searched
  // for again, because ClassifyCommand keeps the kind and not the path. Both ways give a pool copy
  // that the guard frees.
  PoolPointer<CHAR16> Name(FindWideSubstring(Word, u":") != nullptr &&
                                   Services->IsExistingFile(Word)
                               ? CopyTextIntoPool(Word)
                               : Services->FindFileOnPathWithExtensions(Word, u".NSH;.EFI"));
  // The search can also end at a directory, which can be neither run nor read as a script, so it
  // is reported like an unknown word.
  if (!Name || Services->IsDirectoryPath(Name.Get())) {
    ReportUnknown(Word);
    return EFI_NOT_FOUND;
  }
  if (Kind == CommandKind::Script) {
    PoolPointer<CHAR16> Full(Services->FullPathOf(Name.Get()));
    return Services->RunScriptByName(Full ? Full.Get() : Name.Get(), Line, Parameters);
  }
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_STATUS Status = Services->StartImageFile(Name.Get(), Line, &StartStatus);
  // The caller gets the whole status, so an image's error stays an error; "lasterror" keeps
  // only the low 32 bits.
  EFI_STATUS Code = EFI_ERROR(Status) ? Status : StartStatus;
  if (ExitStatus != nullptr) {
    *ExitStatus = Code;
  }
  // An image that returns EFI_NOT_FOUND, 14 with the error bit, leaves "0xE" here.
  StoreLastError(UINT32(Code));
  // Tells only whether the image could be started. An image that ran and then returned an error
  // does not make RunWithRedirection print a message or stop a pipe.
  return Status;
}

EFI_STATUS RunWithRedirection(CommandKind Kind, CHAR16 *Line, const CHAR16 *Word,
                              EFI_STATUS *ExitStatus, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                              const PipeStage *Stage) {
  // The destructor puts the streams back at the end of this function, so the command and also the
  // error messages below run while the redirection is in place.
  StreamRedirection Redirection(Parameters, Stage);
  EFI_STATUS Status = Redirection.Apply(Line);
  if (!EFI_ERROR(Status)) {
    // Trimming may move the start, so it works on a second pointer. It follows Apply because
    // cutting out a redirection can leave blanks behind, as in "ls > out".
    CHAR16 *Trimmed = Line;
    TrimBlanks(&Trimmed);
    Status = DispatchByKind(Kind, Trimmed, Word, Parameters, ExitStatus);
  }
  if (EFI_ERROR(Status)) {
    UINT64 LineNumber = 0;
    if (Services->RunningScriptLine(&LineNumber) && LineNumber != 0) {
      Services->Print(ProcessorMessage::ScriptError, nullptr, Status, LineNumber);
    } else {
      Services->Print(ProcessorMessage::CommandError, nullptr, Status, 0);
    }
  }
  return Status;
}

EFI_STATUS ChangeCurrentMapping(const CHAR16 *Text) {
  EFI_STATUS Status = Services->SetCurrentMapping(Text);
  if (EFI_ERROR(Status)) {
    Services->Print(ProcessorMessage::InvalidMapping, Text, Status, 0);
  }
  return Status;
}

EFI_STATUS RunCommandLine(const CHAR16 *Line, EFI_STATUS *ExitStatus) {
  return RunCommandLineInStage(Line, ExitStatus, FrontPipeStage());
}

EFI_STATUS RunCommandLineInStage(const CHAR16 *Line, EFI_STATUS *ExitStatus,
                                 const PipeStage *Stage) {
  // This path, like the unknown word, mapping change and pipe paths below, leaves *ExitStatus
  // unwritten, so a caller that reads it must set it beforehand.
  if (Line == nullptr || *Line == 0) {
    return EFI_SUCCESS;
  }
  if (Services == nullptr) {
    return EFI_NOT_READY;
  }
  // A short line (most are) is prepared on the stack, a longer one in the pool.
  constexpr UINTN ShortLineChars = 96;
  CHAR16 ShortLine[ShortLineChars];
  CHAR16 *Prepared = nullptr;
  EFI_STATUS Status =
      PrepareCommandLineInto(&Services->Text, Line, ShortLine, ShortLineChars, &Prepared);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Prepared points either to the stack buffer or to a pool block; only the block may be handed to
  // the guard, which would otherwise release stack memory.
  PoolPointer<CHAR16> PooledLine(Prepared != ShortLine ? Prepared : nullptr);
  // A command name is short: the word stays on the stack unless it is long.
  CHAR16 ShortWord[32];
  CHAR16 *LongWord = nullptr;
  const CHAR16 *Word = TakeFirstWordInto(&Services->Text, Prepared, ShortWord, 32, &LongWord);
  PoolPointer<CHAR16> LongWordGuard(LongWord);
  if (Word == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A line can be emptied by its preparation, and then there is nothing to run.
  if (*Prepared == 0) {
    return EFI_SUCCESS;
  }
  // Pipes are looked for before the word is classified, since for "ls | more" the word is only
  // that of the first part. RunPipeline classifies each part itself.
  if (HasPipeCharacter(Prepared)) {
    Status = RunPipeline(Prepared, Stage);
  } else {
    CommandKind Kind = *Word == 0 ? CommandKind::Unknown : ClassifyCommand(Word);
    switch (Kind) {
    case CommandKind::BuiltIn:
    case CommandKind::Script:
    case CommandKind::File:
      Status =
          RunWithRedirection(Kind, Prepared, Word, ExitStatus, Services->ShellParameters(), Stage);
      break;
    case CommandKind::MappingChange:
      Status = ChangeCurrentMapping(Word);
      break;
    case CommandKind::Unknown:
      // Status keeps the success of the preparation, so a script goes on after an unknown word;
      // the failure shows in the message and in "lasterror".
      ReportUnknown(Word);
      break;
    }
  }
  // A command that removed the current directory leaves the shell without one.
  Services->CheckCurrentDirectory();
  return Status;
}
