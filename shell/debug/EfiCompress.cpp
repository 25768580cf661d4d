// eficompress and efidecompress: a file into the standard's compressed data format with the
// shell's own encoder, and back through the platform's decompress protocol. Both read the whole
// input into memory (the format's header holds 32-bit sizes, so inputs of 4 GiB or more are
// refused before anything is read) and leave the output holding exactly the new bytes: it is
// written from its start and cut to that length, so an older, longer file leaves no tail. The
// output is only written once the whole result is in memory, so a failure leaves an existing
// output file as it was.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/compress/UefiCompress.h"
#include "uefi/protocol/Decompress.h"

namespace {

const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// The largest input the header's 32-bit original size can describe.
constexpr UINT64 kLargestInput = 0xFFFFFFFFULL;

SHELL_STATUS StatusOfFailure(EFI_STATUS Status) {
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

// The two file names of either command after the checks they share: the count of arguments,
// the input found along the current directory and "path", and neither being a directory.
struct FilePair {
  const CHAR16 *Input = nullptr;  // as typed
  const CHAR16 *Output = nullptr; // as typed
  PoolPointer<CHAR16> InputName;  // the input's full name
};

// The start both commands share: the arguments parsed into Arguments and checked into Files.
// FALSE (its messages printed, *Result set) when the command ends here.
BOOLEAN StartFileCommand(const CHAR16 *Command, CommandArguments &Arguments, FilePair &Files,
                         SHELL_STATUS *Result) {
  if (!StartDebug1Command(Command, kNoOptions, Arguments)) {
    *Result = Arguments.Result;
    return FALSE;
  }
  *Result = SHELL_INVALID_PARAMETER;
  if (Arguments.Count() > 3) {
    PrintDebug1(STR_GEN_TOO_MANY, Command);
    return FALSE;
  }
  if (Arguments.Count() < 3) {
    PrintDebug1(STR_GEN_TOO_FEW, Command);
    return FALSE;
  }
  Files.Input = Arguments.Positional(1);
  Files.Output = Arguments.Positional(2);
  // The path search finds regular files only, so a directory is told apart first.
  BOOLEAN InputIsDirectory = IsDirectoryPath(Files.Input) == EFI_SUCCESS;
  if (!InputIsDirectory) {
    Files.InputName.Reset(FindFileOnPath(Files.Input));
    if (!Files.InputName) {
      PrintDebug1(STR_EFICOMPRESS_FILE_NOT_FOUND, Command, Files.Input);
      *Result = SHELL_NOT_FOUND;
      return FALSE;
    }
  }
  BOOLEAN OutputIsDirectory = IsDirectoryPath(Files.Output) == EFI_SUCCESS;
  if (InputIsDirectory) {
    PrintDebug1(STR_EFICOMPRESS_DIRECTORY, Command, Files.Input);
  }
  if (OutputIsDirectory) {
    PrintDebug1(STR_EFICOMPRESS_DIRECTORY, Command, Files.Output);
  }
  return !InputIsDirectory && !OutputIsDirectory;
}

// The input's size into *Size; FALSE (its message printed, *Result set) for one of 4 GiB or
// more, which the format cannot describe.
BOOLEAN CheckInputSize(const CHAR16 *Command, const CHAR16 *Name, UINT64 Size,
                       SHELL_STATUS *Result) {
  if (Size <= kLargestInput) {
    return TRUE;
  }
  PrintDebug1(STR_EFICOMPRESS_TOO_LARGE, Command, Name);
  *Result = SHELL_BAD_BUFFER_SIZE;
  return FALSE;
}

// Reads Size bytes from the start of File into a new zero-filled pool buffer *Buffer (the
// caller frees it). EFI_OUT_OF_RESOURCES; the read's error; EFI_END_OF_FILE when the file holds
// fewer bytes than its size said.
EFI_STATUS ReadWholeInput(SHELL_FILE_HANDLE File, UINT64 Size, PoolPointer<UINT8> &Buffer) {
  // One byte more, so that an empty file still has a buffer.
  Buffer.Reset(static_cast<UINT8 *>(ObtainZeroedPool(UINTN(Size) + 1)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Done = 0;
  while (Done < Size) {
    UINTN Chunk = UINTN(Size - Done);
    EFI_STATUS Status = ReadFileViaShell(File, &Chunk, Buffer.Get() + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_END_OF_FILE;
    }
    Done += Chunk;
  }
  return EFI_SUCCESS;
}

// Writes Size bytes of Bytes to File, just opened and so at its start, and cuts the file to
// them, so that nothing of an older, longer content is left behind.
EFI_STATUS WriteWholeOutput(SHELL_FILE_HANDLE File, UINT8 *Bytes, UINT64 Size) {
  UINT64 Done = 0;
  while (Done < Size) {
    UINTN Chunk = UINTN(Size - Done);
    EFI_STATUS Status = WriteFileViaShell(File, &Chunk, Bytes + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += Chunk;
  }
  UINT64 Current = 0;
  if (EFI_ERROR(GetFileSizeViaShell(File, &Current)) || Current <= Size) {
    // The NUL file has no size to cut; a file no longer than the output has nothing to cut.
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File));
  if (!Info) {
    return EFI_DEVICE_ERROR;
  }
  Info.Get()->FileSize = Size;
  return SetFileInfoViaShell(File, Info.Get());
}

} // namespace

SHELL_STATUS EFIAPI EfiCompressCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CHAR16 *const Command = u"eficompress";
  CommandArguments Arguments;
  FilePair Files;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!StartFileCommand(Command, Arguments, Files, &Result)) {
    return Result;
  }
  ShellFileGuard Input;
  ShellFileGuard Output;
  // Both are opened, so that both failures are reported.
  BOOLEAN InputOpen =
      !EFI_ERROR(OpenFileViaShell(Files.InputName.Get(), Input.Out(), EFI_FILE_MODE_READ, 0));
  if (!InputOpen) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, Command, Files.Input);
  }
  BOOLEAN OutputOpen =
      !EFI_ERROR(OpenFileViaShell(Files.Output, Output.Out(), kReadWriteCreate, 0));
  if (!OutputOpen) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, Command, Files.Output);
  }
  if (!InputOpen || !OutputOpen) {
    return SHELL_NOT_FOUND;
  }
  UINT64 InputSize = 0;
  if (EFI_ERROR(GetFileSizeViaShell(Input.Get(), &InputSize))) {
    PrintDebug1(STR_GEN_READ_FAIL, Command, Files.InputName.Get());
    return SHELL_DEVICE_ERROR;
  }
  if (!CheckInputSize(Command, Files.InputName.Get(), InputSize, &Result)) {
    return Result;
  }
  PoolPointer<UINT8> Source;
  EFI_STATUS Status = ReadWholeInput(Input.Get(), InputSize, Source);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintDebug1(STR_EFICOMPRESS_FAILED, Status);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_GEN_READ_FAIL, Command, Files.InputName.Get());
    return SHELL_DEVICE_ERROR;
  }
  UINT64 CompressedSize = 0;
  Status = CompressWithUefiAlgorithm(Source.Get(), InputSize, nullptr, &CompressedSize);
  PoolPointer<UINT8> Compressed;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Compressed.Reset(static_cast<UINT8 *>(ObtainZeroedPool(UINTN(CompressedSize))));
    Status = !Compressed ? EFI_OUT_OF_RESOURCES
                         : CompressWithUefiAlgorithm(Source.Get(), InputSize, Compressed.Get(),
                                                     &CompressedSize);
  } else if (!EFI_ERROR(Status)) {
    // Even an empty input has a header and a block; nothing fits no buffer.
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_EFICOMPRESS_FAILED, Status);
    return StatusOfFailure(Status);
  }
  if (EFI_ERROR(WriteWholeOutput(Output.Get(), Compressed.Get(), CompressedSize))) {
    PrintDebug1(STR_EFICOMPRESS_WRITE_FAIL, Command, Files.Output);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EfiDecompressCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CHAR16 *const Command = u"efidecompress";
  CommandArguments Arguments;
  FilePair Files;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!StartFileCommand(Command, Arguments, Files, &Result)) {
    return Result;
  }
  ShellFileGuard Input;
  UINT64 InputSize = 0;
  if (EFI_ERROR(OpenFileViaShell(Files.InputName.Get(), Input.Out(), EFI_FILE_MODE_READ, 0)) ||
      EFI_ERROR(GetFileSizeViaShell(Input.Get(), &InputSize))) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, Command, Files.Input);
    return SHELL_NOT_FOUND;
  }
  if (!CheckInputSize(Command, Files.InputName.Get(), InputSize, &Result)) {
    return Result;
  }
  PoolPointer<UINT8> Source;
  EFI_STATUS Status = ReadWholeInput(Input.Get(), InputSize, Source);
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
    PrintDebug1(STR_GEN_READ_FAIL, Command, Files.InputName.Get());
    return SHELL_DEVICE_ERROR;
  }
  auto *Decompress =
      static_cast<EFI_DECOMPRESS_PROTOCOL *>(LocateProtocolOrNull(&EFI_DECOMPRESS_PROTOCOL_GUID));
  if (Decompress == nullptr) {
    PrintDebug1(STR_EFIDECOMPRESS_NO_PROTOCOL, Command);
    return SHELL_DEVICE_ERROR;
  }
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (!EFI_ERROR(Status)) {
    Status = Decompress->GetInfo(Decompress, Source.Get(), UINT32(InputSize), &DestinationSize,
                                 &ScratchSize);
  }
  if (EFI_ERROR(Status) || DestinationSize == 0) {
    PrintDebug1(STR_EFIDECOMPRESS_NOT_COMPRESSED, Files.InputName.Get());
    if (!EFI_ERROR(Status)) {
      return SHELL_NOT_FOUND;
    }
    PrintDebug1(STR_EFIDECOMPRESS_FAILED, Status);
    return StatusOfFailure(Status);
  }
  ShellFileGuard Output;
  Status = OpenFileViaShell(Files.Output, Output.Out(), kReadWriteCreate, 0);
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_EFIDECOMPRESS_OPEN_FAIL, Files.Output, Status);
    PrintDebug1(STR_EFIDECOMPRESS_FAILED, Status);
    return StatusOfFailure(Status);
  }
  PoolPointer<UINT8> Destination(static_cast<UINT8 *>(ObtainZeroedPool(DestinationSize)));
  PoolPointer<UINT8> Scratch(static_cast<UINT8 *>(ObtainZeroedPool(ScratchSize)));
  if (!Destination || !Scratch) {
    PrintDebug1(STR_EFIDECOMPRESS_FAILED, EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  Status = Decompress->Decompress(Decompress, Source.Get(), UINT32(InputSize), Destination.Get(),
                                  DestinationSize, Scratch.Get(), ScratchSize);
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_EFIDECOMPRESS_FAILED, Status);
    return StatusOfFailure(Status);
  }
  if (EFI_ERROR(WriteWholeOutput(Output.Get(), Destination.Get(), DestinationSize))) {
    PrintDebug1(STR_EFICOMPRESS_WRITE_FAIL, Command, Files.Output);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
