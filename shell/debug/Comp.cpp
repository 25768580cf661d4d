// comp: compares two files byte by byte and shows each region where they differ as a block of
// bytes from each file, then finds the place where they agree again and goes on, up to a limit
// of differences. Both files are read sequentially through small read-ahead buffers, so memory
// stays the same whatever their size.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

const OptionDefinition kCompOptions[] = {
    {u"-n", OptionKind::Value},
    {u"-s", OptionKind::Value},
    {nullptr, OptionKind::Flag},
};

constexpr UINT64 kDefaultLimit = 10;
constexpr UINT64 kUnlimited = ~UINT64(0);
constexpr UINTN kDefaultBlockSize = 4;
constexpr UINTN kReadAheadSize = 4096;

enum class CompareMode { Agreeing, Collecting, Skipping };

struct ReadAheadReader {
  PoolPointer<UINT8> Buffer;
  UINTN Position = 0;
  UINTN Remaining = 0;
};

// The next byte of File into *Byte with *Ready TRUE; *Ready FALSE at the end of the file. A read
// error is returned as it is.
EFI_STATUS ReadNextByte(SHELL_FILE_HANDLE File, ReadAheadReader &Reader, BOOLEAN *Ready,
                        UINT8 *Byte) {
  if (Reader.Remaining == 0) {
    UINTN Size = kReadAheadSize;
    EFI_STATUS Status = BoundShellProtocol->ReadFile(File, &Size, Reader.Buffer.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 0) {
      *Ready = FALSE;
      return EFI_SUCCESS;
    }
    Reader.Remaining = Size;
    Reader.Position = 0;
  }
  *Ready = TRUE;
  *Byte = Reader.Buffer[Reader.Position++];
  --Reader.Remaining;
  return EFI_SUCCESS;
}

// One file of the comparison: its name, handle, read-ahead buffer and difference block.
struct ComparedFile {
  const CHAR16 *FullName = nullptr;
  ShellFileGuard File;
  ReadAheadReader Reader;
  PoolPointer<UINT8> Block;
  UINTN Count = 0;
  BOOLEAN Ready = FALSE;
  UINT8 Byte = 0;

  void Append() {
    if (Ready) {
      Block[Count++] = Byte;
    }
  }
  // Drops the first Shift bytes of the block (no more than it holds).
  void Drop(UINTN Shift, UINTN BlockSize) {
    if (Shift > Count) {
      Shift = Count;
    }
    MoveBytes(Block.Get(), Block.Get() + Shift, BlockSize - Shift);
    ZeroBytes(Block.Get() + BlockSize - Shift, Shift);
    Count -= Shift;
  }
};

void PrintDifferenceBlock(const ComparedFile &File, const CHAR16 *Label, UINT64 DiffStart,
                          UINTN BlockSize) {
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s: %s\r\n  %08x:", Label, File.FullName,
                   DiffStart);
  for (UINTN Index = 0; Index < File.Count; ++Index) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u" %02x", File.Block[Index]);
  }
  if (File.Count < BlockSize) {
    PrintDebug1(STR_COMP_END_OF_FILE);
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"    *");
  for (UINTN Index = 0; Index < File.Count; ++Index) {
    UINT8 Byte = File.Block[Index];
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%c",
                     Byte >= 0x20 && Byte <= 0x7E ? CHAR16(Byte) : u'.');
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"*\r\n");
}

struct Comparison {
  ComparedFile &First;
  ComparedFile &Second;
  UINTN BlockSize;
  UINT64 Limit;
  UINT64 DiffCount = 0;
  const CHAR16 *Unreadable = nullptr; // the file whose read failed

  // Prints the difference held in the blocks and moves past it; FALSE when the comparison ends.
  BOOLEAN Report(UINT64 &DiffStart, CompareMode &Mode) {
    ++DiffCount;
    PrintDebug1(STR_COMP_DIFFERENCE, DiffCount);
    PrintDifferenceBlock(First, u"File1", DiffStart, BlockSize);
    PrintDifferenceBlock(Second, u"File2", DiffStart, BlockSize);
    if (First.Count == 0 || Second.Count == 0) {
      return FALSE;
    }
    const UINT8 *A = First.Block.Get();
    const UINT8 *B = Second.Block.Get();
    UINTN Shorter = First.Count < Second.Count ? First.Count : Second.Count;
    UINTN Longer = First.Count < Second.Count ? Second.Count : First.Count;
    UINTN Agree = 1;
    while (Agree < Shorter && A[Agree] != B[Agree]) {
      ++Agree;
    }
    UINTN Shift = 0;
    if (Agree < Shorter || Mode == CompareMode::Agreeing) {
      UINTN Differ = Agree;
      while (Differ < Longer && A[Differ] == B[Differ]) {
        ++Differ;
      }
      if (Differ < Longer) {
        DiffStart += Differ;
        Mode = CompareMode::Collecting;
        Shift = Differ;
      } else {
        Mode = CompareMode::Agreeing;
        Shift = Longer;
      }
    } else {
      // The difference outlasts the block: skip until the files agree again.
      Mode = CompareMode::Skipping;
      Shift = Shorter;
    }
    First.Drop(Shift, BlockSize);
    Second.Drop(Shift, BlockSize);
    return TRUE;
  }

  // Compares to the ends of the files or the limit. A read error ends it with that error.
  EFI_STATUS Run() {
    CompareMode Mode = CompareMode::Agreeing;
    UINT64 Position = 0;
    UINT64 DiffStart = 0;
    while (DiffCount < Limit) {
      First.Ready = Second.Ready = FALSE;
      ComparedFile *const Files[] = {&First, &Second};
      for (ComparedFile *File : Files) {
        EFI_STATUS Status = ReadNextByte(File->File.Get(), File->Reader, &File->Ready, &File->Byte);
        if (EFI_ERROR(Status)) {
          Unreadable = File->FullName;
          return Status;
        }
      }
      ++Position;
      if (!First.Ready && First.Count == 0 &&
          ((!Second.Ready && Second.Count == 0) || Mode == CompareMode::Skipping)) {
        break;
      }
      if (Mode == CompareMode::Skipping && (First.Ready || First.Count != 0)) {
        if (!First.Ready || !Second.Ready) {
          break;
        }
        Mode = First.Byte != Second.Byte ? CompareMode::Skipping : CompareMode::Agreeing;
      }
      if (Mode == CompareMode::Agreeing &&
          (First.Ready != Second.Ready ||
           (First.Ready && Second.Ready && First.Byte != Second.Byte))) {
        First.Append();
        Second.Append();
        DiffStart = Position;
        Mode = CompareMode::Collecting;
      } else if (Mode == CompareMode::Collecting) {
        First.Append();
        Second.Append();
      }
      if ((First.Count == BlockSize || Second.Count == BlockSize ||
           (!First.Ready && !Second.Ready)) &&
          !Report(DiffStart, Mode)) {
        break;
      }
    }
    return EFI_SUCCESS;
  }
};

// Finds and opens the file Argument names into File; FALSE (its message printed) otherwise.
BOOLEAN OpenComparedFile(const CHAR16 *Argument, ComparedFile &File,
                         PoolPointer<CHAR16> &FullName) {
  FullName.Reset(FindFileOnPath(Argument));
  if (!FullName) {
    PrintDebug1(STR_COMP_FILE_NOT_FOUND, u"comp", Argument);
    return FALSE;
  }
  if (EFI_ERROR(OpenFileViaShell(FullName.Get(), File.File.Out(), EFI_FILE_MODE_READ, 0))) {
    PrintDebug1(STR_GEN_FILE_OPEN_FAIL, u"comp", Argument);
    return FALSE;
  }
  File.FullName = FullName.Get();
  return TRUE;
}

// The value of option Name: a positive number, or for "-n" also "all" (kUnlimited). FALSE (its
// message printed) for a missing or bad value.
BOOLEAN ReadOptionValue(const CommandArguments &Arguments, const CHAR16 *Name, UINT64 *Value) {
  const CHAR16 *Text = Arguments.Value(Name);
  if (Text == nullptr) {
    PrintDebug1(STR_GEN_NO_VALUE, u"comp", Name);
    return FALSE;
  }
  if (CompareWide(Name, u"-n") == 0 && StriColl(Text, u"all") == 0) {
    *Value = kUnlimited;
    return TRUE;
  }
  if (EFI_ERROR(ParseNumber(Text, Value, FALSE, TRUE)) || *Value == 0) {
    PrintDebug1(STR_COMP_BAD_VALUE, u"comp", Text, Name);
    return FALSE;
  }
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI CompCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"comp", kCompOptions, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Count() > 3) {
    PrintDebug1(STR_GEN_TOO_MANY, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments.Count() < 3) {
    PrintDebug1(STR_GEN_TOO_FEW, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  ComparedFile First;
  ComparedFile Second;
  PoolPointer<CHAR16> FirstName;
  PoolPointer<CHAR16> SecondName;
  // Both files are looked for, so that both are reported.
  BOOLEAN FirstOpen = OpenComparedFile(Arguments.Positional(1), First, FirstName);
  BOOLEAN SecondOpen = OpenComparedFile(Arguments.Positional(2), Second, SecondName);
  if (!FirstOpen || !SecondOpen) {
    return SHELL_NOT_FOUND;
  }
  UINT64 FirstSize = 0;
  UINT64 SecondSize = 0;
  BoundShellProtocol->GetFileSize(First.File.Get(), &FirstSize);
  BoundShellProtocol->GetFileSize(Second.File.Get(), &SecondSize);

  UINT64 Limit = kDefaultLimit;
  BOOLEAN Valid = !Arguments.Has(u"-n") || ReadOptionValue(Arguments, u"-n", &Limit);
  UINT64 BlockSize = kDefaultBlockSize;
  if (Arguments.Has(u"-s")) {
    if (!ReadOptionValue(Arguments, u"-s", &BlockSize)) {
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Larger = FirstSize > SecondSize ? FirstSize : SecondSize;
    if (BlockSize > Larger) {
      BlockSize = Larger;
    }
  }
  if (!Valid) {
    return SHELL_INVALID_PARAMETER;
  }

  First.Block.Reset(static_cast<UINT8 *>(ObtainZeroedPool(static_cast<UINTN>(BlockSize))));
  Second.Block.Reset(static_cast<UINT8 *>(ObtainZeroedPool(static_cast<UINTN>(BlockSize))));
  First.Reader.Buffer.Reset(static_cast<UINT8 *>(ObtainPool(kReadAheadSize)));
  Second.Reader.Buffer.Reset(static_cast<UINT8 *>(ObtainPool(kReadAheadSize)));
  if (!First.Block || !Second.Block || !First.Reader.Buffer || !Second.Reader.Buffer) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Comparison Compare{First, Second, static_cast<UINTN>(BlockSize), Limit};
  if (EFI_ERROR(Compare.Run())) {
    PrintDebug1(STR_GEN_READ_FAIL, u"comp", Compare.Unreadable);
    return SHELL_DEVICE_ERROR;
  }
  if (Compare.DiffCount == 0) {
    PrintDebug1(STR_COMP_NO_DIFFERENCES);
    return SHELL_SUCCESS;
  }
  PrintDebug1(STR_COMP_DIFFERENCES);
  return SHELL_NOT_EQUAL;
}
