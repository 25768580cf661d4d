// type: prints files as 8-bit or UCS-2 text, with line feeds made CR LF and characters that
// cannot be shown printed as dots.
#include "shell/commands/level3/FileArguments.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Prints each listed file in chunks of text. WalkFileArguments opens the files and calls TypeFile,
// which turns directories away and passes the rest to PrintFileContents; that picks the encoding
// and feeds PrintChunk. The two encoding flags travel through the walk as a TypeMode behind its
// untyped context pointer. If neither is set, the first two bytes of each file decide for that
// file.
const OptionDefinition kTypeOptions[] = {
    {u"-a", OptionKind::Flag},
    {u"-u", OptionKind::Flag},
    {nullptr, OptionKind::Flag},
};

// Must stay even: a full chunk then holds 2048 whole UCS-2 characters and never splits one.
constexpr UINTN kChunkBytes = 4096;
constexpr CHAR16 kByteOrderMark = 0xFEFF;

void PrintCharacter(CHAR16 Character) {
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"%c", UINTN(Character));
}

// Prints Count characters; a line feed not preceded by a carriage return becomes CR LF.
template <typename Unit> void PrintChunk(const Unit *Text, UINTN Count, BOOLEAN Unicode) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 Character = CHAR16(Text[Index]);
    if (Character == u'\r') {
      PrintCharacter(Character);
    } else if (Character == u'\n') {
      // Index > 0 keeps the look back inside the buffer.
      if (Index > 0 && Text[Index - 1] == Unit(u'\r')) {
        PrintCharacter(Character);
      } else {
        PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
      }
    } else if (Unicode ? Character < 0x20 : (Character < 0x20 || Character > 0x7E)) {
      PrintCharacter(u'.');
    } else {
      PrintCharacter(Character);
    }
  }
}

EFI_STATUS PrintFileContents(SHELL_FILE_HANDLE File, BOOLEAN AsAscii, BOOLEAN AsUnicode) {
  PoolPointer<UINT8> Buffer(static_cast<UINT8 *>(ObtainZeroedPool(kChunkBytes)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  SetFilePositionViaShell(File, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN First = TRUE;
  // Read carries the wanted size in and the obtained size out, and a short read ends the loop. A
  // file of 5000 bytes takes reads of 4096 and 904; one of exactly 4096 needs a second read that
  // returns 0.
  for (UINTN Read = kChunkBytes; Read == kChunkBytes;) {
    ZeroBytes(Buffer.Get(), kChunkBytes);
    Status = ReadFileViaShell(File, &Read, Buffer.Get());
    if (EFI_ERROR(Status)) {
      break;
    }
    const auto *Units = reinterpret_cast<const CHAR16 *>(Buffer.Get());
    // Decided on the first chunk only; AsUnicode then holds for the rest of the file.
    if (First && !AsAscii && !AsUnicode) {
      AsUnicode = Read >= 2 && Units[0] == kByteOrderMark;
    }
    First = FALSE;
    if (AsUnicode) {
      // The mark is skipped, not printed, and -u works without one. Ten bytes with a mark give 10
      // / 2 - 1 = 4 characters; an odd last byte is dropped. Testing Read first keeps the
      // subtraction from going below zero.
      UINTN Skip = Read >= 2 && Units[0] == kByteOrderMark ? 1 : 0;
      PrintChunk(Units + Skip, Read / 2 - Skip, TRUE);
    } else {
      PrintChunk(Buffer.Get(), Read, FALSE);
    }
    if (IsExecutionBreakRequested()) {
      break;
    }
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
  return Status;
}

BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO *File) {
  // The listing's own record saves a query; if neither source has one, the entry is treated as a
  // file.
  if (File->Info != nullptr) {
    return (File->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File->Handle));
  return Info && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0;
}

struct TypeMode {
  BOOLEAN AsAscii;
  BOOLEAN AsUnicode;
};

SHELL_STATUS TypeFile(const EFI_SHELL_FILE_INFO *File, const VOID *Context) {
  const auto *Mode = static_cast<const TypeMode *>(Context);
  if (IsDirectoryEntry(File)) {
    PrintLevel3(STR_GEN_IS_DIR, u"type", File->FullName);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(PrintFileContents(File->Handle, Mode->AsAscii, Mode->AsUnicode))) {
    PrintLevel3(STR_TYPE_ERROR, u"type", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI TypeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"type", kTypeOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  BOOLEAN AsAscii = Arguments.Has(u"-a");
  BOOLEAN AsUnicode = Arguments.Has(u"-u");
  if (AsAscii && AsUnicode) {
    PrintLevel3(STR_GEN_PARAM_INV, u"type", u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments.Count() < 2) {
    PrintLevel3(STR_GEN_TOO_FEW, u"type");
    return SHELL_INVALID_PARAMETER;
  }
  TypeMode Mode{AsAscii, AsUnicode};
  return WalkFileArguments(Arguments,
                           {u"type", EFI_FILE_MODE_READ, STR_GEN_FILE_OPEN_FAIL, TypeFile, &Mode});
}
