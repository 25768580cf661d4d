// Pipes: the left command of a "|" writes a memory file that the right command reads.
#include "shell/core/cmdline/Pipeline.h"
#include "shell/core/parameters/ArgumentSplit.h"

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/CommandLineText.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/files/MemoryFile.h"

namespace {

ListLink PipeStages; // empty once GetPipeStageList made it so

// After a pipe character: TRUE when "a" and then a blank or the end follow, the ASCII form.
BOOLEAN IsAsciiPipe(const CHAR16 *AfterPipe) {
  // In "ls |a more" the "a" selects ASCII, while in "ls |attrib" it begins a command name. When
  // the text ends right after the pipe, the first test fails and the second character is not read.
  return AfterPipe[0] == u'a' && (AfterPipe[1] == u' ' || AfterPipe[1] == 0);
}

// A pool copy of Count characters of Text, trimmed.
CHAR16 *CopyPart(const CHAR16 *Text, UINTN Count) {
  auto *Copy = static_cast<CHAR16 *>(ObtainPool((Count + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Copy[Index] = Text[Index];
  }
  Copy[Count] = 0;
  // The trimmed text is moved back to the front of the block, since the callers free the block by
  // the address returned. The target is never ahead of the source, so copying upwards is right for
  // the overlap, and the last step copies the terminator.
  CHAR16 *Start = Copy;
  TrimBlanks(&Start);
  UINTN Length = CountWideChars(Start);
  for (UINTN Index = 0; Index <= Length; ++Index) {
    Copy[Index] = Start[Index];
  }
  return Copy;
}

// Classifies one part of a pipeline before anything runs. An empty part is left to RunPipe.
EFI_STATUS CheckPipelinePart(const ProcessorServices *Services, const CHAR16 *Part) {
  // For "ls |" RunPipe then refuses the empty right side with EFI_INVALID_PARAMETER, before ls
  // runs.
  if (*Part == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *RawLine = nullptr;
  CHAR16 *RawWord = nullptr;
  EFI_STATUS Status = PrepareLineAndWord(&Services->Text, Part, &RawLine, &RawWord);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the word is needed, but both are pool blocks to free. The prepared line is dropped, as
  // RunCommandLineInStage prepares the part again when it runs.
  PoolPointer<CHAR16> Prepared(RawLine);
  PoolPointer<CHAR16> Word(RawWord);
  if (*Word.Get() == 0 || ClassifyCommand(Word.Get()) == CommandKind::Unknown) {
    Services->Print(ProcessorMessage::NotRecognized, Word.Get(), EFI_SUCCESS, 0);
    StoreLastError(UINT32(SHELL_NOT_FOUND));
    // Unlike an unknown word on a plain line, this is an error, because RunPipeline must stop on
    // it.
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

} // namespace

ListLink *GetPipeStageList() {
  // The list must be reached through this function, since the static head is made an empty list
  // here and not by an initializer.
  return StaticListHead(&PipeStages);
}

PipeStage *FrontPipeStage() {
  ListLink *List = GetPipeStageList();
  if (IsListVacant(List)) {
    return nullptr;
  }
  // RunPipe links each new stage at the front, so the front one belongs to the pipe entered last.
  return ListRecord<PipeStage, &PipeStage::Link>(PeekListFront(List));
}

void FreePipeStages() {
  ListLink *List = GetPipeStageList();
  while (!IsListVacant(List)) {
    ListLink *Front = PeekListFront(List);
    UnlinkNode(Front);
    // Releasing the link frees the whole stage because Link is the first member of PipeStage; it
    // has to stay first.
    ReleasePool(Front);
  }
}

EFI_STATUS RunPipeline(CHAR16 *Line, const PipeStage *Enclosing) {
  const ProcessorServices *Services = GetProcessorServices();
  for (CHAR16 *Part = Line;;) {
    CHAR16 *Pipe = FindPipeCharacter(Part);
    UINTN Count = Pipe != nullptr ? UINTN(Pipe - Part) : CountWideChars(Part);
    PoolPointer<CHAR16> Copy(CopyPart(Part, Count));
    if (!Copy) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = CheckPipelinePart(Services, Copy.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Pipe == nullptr) {
      break;
    }
    Part = Pipe + 1;
    // Skips the ASCII mark. Without this, the second part of "ls |a more" would be classified by
    // the word "a".
    if (IsAsciiPipe(Part)) {
      ++Part;
    }
  }
  // The whole line goes down: RunPipe splits it at the first pipe only, and the rest comes back
  // here through RunCommandLineInStage.
  EFI_STATUS Status = RunPipe(Line, Enclosing != nullptr ? Enclosing->SplitStdIn : nullptr);
  if (EFI_ERROR(Status)) {
    Services->Print(ProcessorMessage::InvalidPipe, nullptr, Status, 0);
  }
  return Status;
}

// A chain nests to the right. For "a | b | c", a writes a first memory file; "b | c" then runs in
// the same stage and enters a second RunPipe with that file as Input; b writes a second file,
// which c reads. Each call closes only the memory file it made.
EFI_STATUS RunPipe(const CHAR16 *Line, EFI_FILE_PROTOCOL *Input) {
  const ProcessorServices *Services = GetProcessorServices();
  CHAR16 *Pipe = FindPipeCharacter(const_cast<CHAR16 *>(Line));
  if (Pipe == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Left(CopyPart(Line, UINTN(Pipe - Line)));
  const CHAR16 *RightText = Pipe + 1;
  BOOLEAN Ascii = IsAsciiPipe(RightText);
  if (Ascii) {
    ++RightText;
  }
  PoolPointer<CHAR16> Right(CopyPart(RightText, CountWideChars(RightText)));
  if (!Left || !Right) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Left.Get() == 0 || *Right.Get() == 0) {
    return EFI_INVALID_PARAMETER;
  }

  PoolPointer<PipeStage> OwnedStage(ObtainZeroedPool(sizeof(PipeStage)));
  if (!OwnedStage) {
    return EFI_OUT_OF_RESOURCES;
  }
  PipeStage *Stage = OwnedStage.Get();
  Stage->SplitStdIn = Input;
  Stage->SplitStdOut = CreateMemoryFile(!Ascii);
  if (Stage->SplitStdOut == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // From here to the unlinking there is no early return; one would free the stage while the list
  // still points to it.
  LinkAtFront(GetPipeStageList(), &Stage->Link);

  EFI_STATUS Status = RunCommandLineInStage(Left.Get(), nullptr, Stage);

  // From now on the stage feeds the right side with what the left one wrote.
  EFI_FILE_PROTOCOL *Written = Stage->SplitStdOut;
  EFI_FILE_PROTOCOL *OldInput = Stage->SplitStdIn;
  // Input belongs to the caller and must not be closed here, so it is not kept. With the output
  // slot null, the right command writes to the usual output.
  Stage->SplitStdOut = OldInput != Input ? OldInput : nullptr;
  Stage->SplitStdIn = Written;
  // The left command leaves the position after its last write; the right one has to read from the
  // start.
  Written->SetPosition(Written, 0);
  // A left command that ran and merely reported a failure normally still gives success here, so
  // the right side runs. A failed redirection or image start skips it.
  if (!EFI_ERROR(Status)) {
    Status = RunCommandLineInStage(Right.Get(), nullptr, Stage);
  }

  UnlinkNode(&Stage->Link);
  if (Stage->SplitStdOut != nullptr) {
    Services->CloseFile(Stage->SplitStdOut);
  }
  Services->CloseFile(Stage->SplitStdIn);
  return Status;
}
