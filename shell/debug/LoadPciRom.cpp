// loadpcirom: loads and starts the UEFI drivers held in PCI option ROM files, then connects every
// controller unless told not to. A ROM file is a chain of images, each with the 0xAA55 header
// and a "PCIR" data structure that gives its length, code type and whether it is the last; a
// UEFI image's header adds the subsystem, the compression type and where the PE image starts.
// Every field is read by offset from the file's bytes after the bytes it needs are known to be
// in the file, so a short or damaged file ends the walk instead of reading past it.
#include "shell/debug/LoadPciRom.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/format/Format.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/common/FileLists.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/Decompress.h"

namespace {

const OptionDefinition kLoadPciRomOptions[] = {
    {u"-nc", OptionKind::Flag},
    {nullptr, OptionKind::Flag},
};

const CHAR16 *const kCommand = u"loadpcirom";

// The image header, from the image's start.
constexpr UINTN kRomSignatureAt = 0x00;
constexpr UINTN kInitSizeAt = 0x02;
constexpr UINTN kEfiSignatureAt = 0x04;
constexpr UINTN kSubsystemAt = 0x08;
constexpr UINTN kCompressionAt = 0x0C;
constexpr UINTN kEfiImageOffsetAt = 0x16;
constexpr UINTN kPcirOffsetAt = 0x18;
constexpr UINTN kHeaderSize = 0x1A;
// The PCI data structure, from its start.
constexpr UINTN kPcirImageLengthAt = 0x10;
constexpr UINTN kPcirCodeTypeAt = 0x14;
constexpr UINTN kPcirIndicatorAt = 0x15;
constexpr UINTN kPcirReadSize = 0x18;

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT32 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = 0x52494350; // "PCIR"
constexpr UINT8 kCodeTypeEfi = 3;
constexpr UINT8 kLastImage = 0x80;
constexpr UINT16 kSubsystemBootDriver = 11;
constexpr UINT16 kSubsystemRuntimeDriver = 12;
constexpr UINT16 kNotCompressed = 0;
constexpr UINT16 kCompressed = 1;
constexpr UINTN kUnit = 512;
constexpr UINTN kImageNameChars = 280;

// An image decompressed from a ROM into a new pool buffer *Image (the caller frees it) of
// *Size bytes. EFI_OUT_OF_RESOURCES when the image's buffer cannot be had; any other error
// (no protocol, a stream the decoder refuses, no scratch memory) skips the image.
EFI_STATUS DecompressRomImage(UINT8 *Source, UINTN SourceSize, PoolPointer<UINT8> &Image,
                              UINTN *Size) {
  auto *Decompress =
      static_cast<EFI_DECOMPRESS_PROTOCOL *>(LocateProtocolOrNull(&EFI_DECOMPRESS_PROTOCOL_GUID));
  if (Decompress == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status =
      Decompress->GetInfo(Decompress, Source, UINT32(SourceSize), &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (DestinationSize == 0) {
    return EFI_LOAD_ERROR; // nothing to load
  }
  Image.Reset(static_cast<UINT8 *>(ObtainZeroedPool(DestinationSize)));
  if (!Image) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<UINT8> Scratch(static_cast<UINT8 *>(ObtainZeroedPool(ScratchSize)));
  if (!Scratch) {
    Image.Reset();
    return EFI_BUFFER_TOO_SMALL;
  }
  Status = Decompress->Decompress(Decompress, Source, UINT32(SourceSize), Image.Get(),
                                  DestinationSize, Scratch.Get(), ScratchSize);
  if (EFI_ERROR(Status)) {
    Image.Reset();
    return Status;
  }
  *Size = DestinationSize;
  return EFI_SUCCESS;
}

// Loads and starts one UEFI driver image of Length bytes at Image, image Index of FileName.
// EFI_OUT_OF_RESOURCES ends the walk; otherwise the start's status (an error when the image
// did not load or start, its message printed).
EFI_STATUS LoadRomDriver(UINT8 *Image, UINTN Length, const CHAR16 *FileName, UINTN Index) {
  CHAR16 Name[kImageNameChars];
  FormatToBuffer(Name, sizeof Name, u"%s[%d]", FileName, Index);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(BuildFilePathForHandle(nullptr, Name));
  if (!Path) {
    PrintDebug1(STR_LOADPCIROM_LOAD_FAIL, kCommand, FileName, Index);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LoadImage(TRUE, ModuleImageHandle, Path.Get(), Image, Length, &Handle);
  if (EFI_ERROR(Status)) {
    // A refused signature still leaves an image behind.
    if (Status == EFI_SECURITY_VIOLATION && Handle != nullptr) {
      ModuleBootServices->UnloadImage(Handle);
    }
    PrintDebug1(STR_LOADPCIROM_LOAD_FAIL, kCommand, FileName, Index);
    return Status;
  }
  Status = ModuleBootServices->StartImage(Handle, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_LOADPCIROM_START_FAIL, kCommand, FileName, Index);
  }
  return Status;
}

} // namespace

EFI_STATUS LoadPciRomImages(UINT8 *Rom, UINTN RomSize, const CHAR16 *FileName) {
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINTN Position = 0;
  for (UINTN Index = 0;; ++Index) {
    const UINT8 *Header = Rom + Position;
    UINTN Left = RomSize - Position;
    if (Left < 2 || LoadUnaligned16(Header + kRomSignatureAt) != kRomSignature) {
      PrintDebug1(STR_LOADPCIROM_CORRUPT, kCommand, FileName, Index);
      return Result;
    }
    // A header or data structure that runs past the end of the file, or an image whose length
    // cannot move the walk on, is damage that ends the walk without a message.
    if (Left < kHeaderSize) {
      return Result;
    }
    UINTN PcirOffset = LoadUnaligned16(Header + kPcirOffsetAt);
    if (PcirOffset == 0 || PcirOffset % 4 != 0 || PcirOffset + kPcirReadSize > Left) {
      return Result;
    }
    const UINT8 *Pcir = Header + PcirOffset;
    UINTN ImageLength = UINTN(LoadUnaligned16(Pcir + kPcirImageLengthAt)) * kUnit;
    if (LoadUnaligned32(Pcir) != kPcirSignature || ImageLength > Left || ImageLength == 0) {
      return Result;
    }
    UINT16 Subsystem = LoadUnaligned16(Header + kSubsystemAt);
    if (Pcir[kPcirCodeTypeAt] == kCodeTypeEfi &&
        LoadUnaligned32(Header + kEfiSignatureAt) == kEfiSignature &&
        (Subsystem == kSubsystemBootDriver || Subsystem == kSubsystemRuntimeDriver)) {
      UINTN InitSize = UINTN(LoadUnaligned16(Header + kInitSizeAt)) * kUnit;
      UINTN ImageOffset = LoadUnaligned16(Header + kEfiImageOffsetAt);
      UINT16 Compression = LoadUnaligned16(Header + kCompressionAt);
      if (InitSize <= ImageLength && ImageOffset < InitSize &&
          (Compression == kNotCompressed || Compression == kCompressed)) {
        UINT8 *Image = Rom + Position + ImageOffset;
        UINTN Length = InitSize - ImageOffset;
        PoolPointer<UINT8> Decompressed;
        EFI_STATUS Status = EFI_SUCCESS;
        if (Compression == kCompressed) {
          Status = DecompressRomImage(Image, Length, Decompressed, &Length);
          if (Status == EFI_OUT_OF_RESOURCES) {
            PrintDebug1(STR_GEN_OUT_MEM, kCommand);
            return Status;
          }
          Image = Decompressed.Get();
        }
        if (!EFI_ERROR(Status)) {
          Status = LoadRomDriver(Image, Length, FileName, Index);
          if (Status == EFI_OUT_OF_RESOURCES) {
            return Status;
          }
          if (!EFI_ERROR(Status)) {
            Result = Status;
          }
        }
      }
    }
    Position += ImageLength;
    if ((Pcir[kPcirIndicatorAt] & kLastImage) != 0 || Position >= RomSize) {
      return Result;
    }
  }
}

EFI_STATUS ConnectControllersUntilBreak() {
  UINTN Count = 0;
  EFI_HANDLE *Found = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> Handles(Found);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (IsExecutionBreakRequested()) {
      return EFI_ABORTED;
    }
    ModuleBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI LoadPciRomCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(kCommand, kLoadPciRomOptions, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Count() < 2) {
    PrintDebug1(STR_GEN_TOO_FEW, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Connect = !Arguments.Has(u"-nc");
  SHELL_STATUS Result = SHELL_SUCCESS;
  FileListGuard Files;
  // The files are only read: opened read-only, so a read-only ROM file loads too.
  for (UINTN Index = 1; Index < Arguments.Count(); ++Index) {
    const CHAR16 *Pattern = Arguments.Positional(Index);
    if (EFI_ERROR(OpenFilesByPattern(Pattern, EFI_FILE_MODE_READ, Files.Slot()))) {
      PrintDebug1(STR_GEN_FILE_OPEN_FAIL, kCommand, Pattern);
      Result = SHELL_ACCESS_DENIED;
      break;
    }
  }
  if (Result == SHELL_SUCCESS && CountFileEntries(Files.Get()) == 0) {
    PrintDebug1(STR_LOADPCIROM_NO_FILE, kCommand);
    Result = SHELL_NOT_FOUND;
  }
  if (Result == SHELL_SUCCESS) {
    for (EFI_SHELL_FILE_INFO &Entry : FileEntries(Files.Get())) {
      if (IsExecutionBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
      if (EFI_ERROR(Entry.Status) || Entry.Info == nullptr) {
        PrintDebug1(STR_GEN_FILE_OPEN_FAIL, kCommand, Entry.FullName);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      if (IsDirectoryHandle(static_cast<EFI_FILE_PROTOCOL *>(Entry.Handle)) == EFI_SUCCESS) {
        PrintDebug1(STR_EFICOMPRESS_DIRECTORY, kCommand, Entry.FullName);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      UINTN Size = UINTN(Entry.Info->FileSize);
      PoolPointer<UINT8> Rom(static_cast<UINT8 *>(ObtainZeroedPool(Size)));
      if (!Rom) {
        PrintDebug1(STR_GEN_OUT_MEM, kCommand);
        Result = SHELL_OUT_OF_RESOURCES;
        continue;
      }
      if (EFI_ERROR(BoundShellProtocol->ReadFile(Entry.Handle, &Size, Rom.Get()))) {
        PrintDebug1(STR_GEN_READ_FAIL, kCommand, Entry.FullName);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      EFI_STATUS Status = LoadPciRomImages(Rom.Get(), Size, Entry.FullName);
      PrintDebug1(STR_LOADPCIROM_RESULT, Entry.FullName, Status);
    }
  }
  Files.Close();
  if (Connect) {
    ConnectControllersUntilBreak();
  }
  return Result;
}
