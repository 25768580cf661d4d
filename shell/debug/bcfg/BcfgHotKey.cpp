// bcfg -opt: new optional data for an option (quoted text, or a file's contents), or a hot key
// for a boot option written as the first free Key#### variable, with the CRC of the option it
// starts so that the boot manager notices when the option changes.
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/bcfg/BcfgInternal.h"

namespace {

constexpr UINT64 kMaxKeyData = 0xFFFFFFFF;
constexpr UINT64 kMaxKeyField = 0xFFFF;
// EFI_KEY_OPTION: u32 KeyData, u32 BootOptionCrc, u16 BootOption, then {u16 ScanCode,
// u16 UnicodeChar} per key; the number of keys is in bits 30-31 of KeyData.
constexpr UINTN kKeyOptionHeaderSize = 10;
constexpr UINTN kInputKeySize = 4;
constexpr UINTN kMaxKeys = 3;
constexpr UINTN kKeyVariables = 0x10000;
constexpr UINT64 kMaxOptionalData = 0xFFFFFFFF;

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ') {
    ++Text;
  }
  return Text;
}

const CHAR16 *SkipToBlank(const CHAR16 *Text) {
  while (*Text != u'\0' && *Text != u' ') {
    ++Text;
  }
  return Text;
}

// Reads the number at *Walk (up to a blank) into *Value, at most Limit, and moves *Walk past it.
BOOLEAN TakeNumber(const CHAR16 **Walk, BOOLEAN ForceHex, UINT64 Limit, UINT64 *Value) {
  if (EFI_ERROR(ParseNumber(*Walk, Value, ForceHex, TRUE)) || *Value > Limit) {
    return FALSE;
  }
  *Walk = SkipToBlank(*Walk);
  return TRUE;
}

// The CRC32 of the whole variable Boot#### of Number; 0 when it cannot be read.
EFI_STATUS ComputeLoadOptionCrc(UINT32 *Crc, UINT16 Number) {
  *Crc = 0;
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status =
      ReadGlobalVariable(OptionVariableName(BcfgTarget::Boot, Number).Text, Data, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (!EFI_ERROR(Status)) {
    ModuleBootServices->CalculateCrc32(Data.Get(), Size, Crc);
  }
  return EFI_SUCCESS;
}

// Rewrites option Number of Target with Data (Size bytes) as its only optional data.
SHELL_STATUS SetLoadOptionData(UINT16 Number, UINTN Size, PoolPointer<UINT8> &Data,
                               BcfgTarget Target) {
  VariableName Name = OptionVariableName(Target, Number);
  LoadOptionRecord Option;
  EFI_STATUS Status = ReadGlobalLoadOption(Name.Text, &Option);
  if (Status == EFI_INVALID_PARAMETER) {
    PrintBcfg(STR_BCFG_VAR_CORRUPT, u"bcfg", Name.Text);
    return SHELL_INVALID_PARAMETER;
  }
  if (!EFI_ERROR(Status)) {
    if (Size > kMaxOptionalData) {
      Status = EFI_BAD_BUFFER_SIZE;
    } else {
      ReleasePool(Option.OptionalData);
      Option.OptionalDataSize = static_cast<UINT32>(Size);
      Option.OptionalData = Size != 0 ? Data.Release() : nullptr;
      Status = WriteLoadOption(&Option);
    }
    ReleaseLoadOption(&Option);
  }
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The text between the quotes of Quoted as UCS-2 with its NUL.
SHELL_STATUS QuotedData(const CHAR16 *Quoted, PoolPointer<UINT8> &Data, UINTN *Size) {
  UINTN Chars = CountWideChars(Quoted);
  if (Chars < 2 || Quoted[Chars - 1] != u'"') {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", Quoted);
    return SHELL_INVALID_PARAMETER;
  }
  *Size = (Chars - 1) * sizeof(CHAR16);
  Data.Reset(static_cast<UINT8 *>(ObtainZeroedPool(*Size)));
  if (!Data) {
    PrintBcfg(STR_BCFG_OUT_OF_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  MoveBytes(Data.Get(), Quoted + 1, (Chars - 2) * sizeof(CHAR16));
  return SHELL_SUCCESS;
}

// The whole contents of FileName.
SHELL_STATUS FileData(const CHAR16 *FileName, const VariableName &Option, PoolPointer<UINT8> &Data,
                      UINTN *Size) {
  if (EFI_ERROR(ProbeFilePattern(FileName))) {
    PrintBcfg(STR_BCFG_FILE_NOT_FOUND, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  ShellFileGuard File;
  UINT64 FileSize = 0;
  if (EFI_ERROR(OpenFileViaShell(FileName, File.Out(), EFI_FILE_MODE_READ, 0)) ||
      EFI_ERROR(GetFileSizeViaShell(File.Get(), &FileSize)) || FileSize > kMaxOptionalData) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Option.Text);
    return SHELL_INVALID_PARAMETER;
  }
  *Size = static_cast<UINTN>(FileSize);
  Data.Reset(static_cast<UINT8 *>(ObtainZeroedPool(*Size + 1)));
  if (!Data) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = *Size;
  if (EFI_ERROR(ReadFileViaShell(File.Get(), &Read, Data.Get())) || Read != *Size) {
    PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Option.Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A hot key from KeyText ("KeyData ScanCode UnicodeChar ..."): Key#### for boot option Number.
SHELL_STATUS AddHotKey(const CHAR16 *KeyText, UINT16 Number) {
  const CHAR16 *Walk = KeyText;
  UINT64 KeyData = 0;
  if (!TakeNumber(&Walk, FALSE, kMaxKeyData, &KeyData) || *Walk != u' ') {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", KeyText);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Keys = static_cast<UINTN>(KeyData >> 30);
  UINT8 KeyOption[kKeyOptionHeaderSize + kMaxKeys * kInputKeySize] = {};
  for (UINTN Key = 0; Key < Keys; ++Key) {
    UINT64 ScanCode = 0;
    UINT64 UnicodeChar = 0;
    Walk = SkipBlanks(Walk);
    if (!TakeNumber(&Walk, FALSE, kMaxKeyField, &ScanCode) || *Walk != u' ') {
      PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", KeyText);
      return SHELL_INVALID_PARAMETER;
    }
    Walk = SkipBlanks(Walk);
    if (!TakeNumber(&Walk, FALSE, kMaxKeyField, &UnicodeChar)) {
      PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", KeyText);
      return SHELL_INVALID_PARAMETER;
    }
    UINT8 *Record = KeyOption + kKeyOptionHeaderSize + Key * kInputKeySize;
    StoreUnaligned16(Record, static_cast<UINT16>(ScanCode));
    StoreUnaligned16(Record + 2, static_cast<UINT16>(UnicodeChar));
  }
  // Values beyond the keys KeyData counts would be lost without a word.
  if (*SkipBlanks(Walk) != u'\0') {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", KeyText);
    return SHELL_INVALID_PARAMETER;
  }
  UINT32 Crc = 0;
  if (EFI_ERROR(ComputeLoadOptionCrc(&Crc, Number))) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  StoreUnaligned32(KeyOption, static_cast<UINT32>(KeyData));
  StoreUnaligned32(KeyOption + 4, Crc);
  StoreUnaligned16(KeyOption + 8, Number);

  for (UINTN KeyNumber = 0; KeyNumber < kKeyVariables; ++KeyNumber) {
    VariableName Name;
    FormatToBuffer(Name.Text, sizeof(Name.Text), u"Key%04x", KeyNumber);
    if (GlobalVariableExists(Name.Text)) {
      continue;
    }
    if (EFI_ERROR(WriteGlobalVariable(Name.Text, kKeyOptionHeaderSize + Keys * kInputKeySize,
                                      KeyOption))) {
      PrintBcfg(STR_BCFG_SET_FAIL, u"bcfg", Name.Text);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  PrintBcfg(STR_BCFG_KEYS_EXHAUSTED, u"bcfg");
  return SHELL_INVALID_PARAMETER;
}

} // namespace

SHELL_STATUS AddHotKeyOption(const BcfgRequest &Request) {
  const CHAR16 *Walk = SkipBlanks(Request.OptionData);
  UINT64 Index = 0;
  if (!TakeNumber(&Walk, TRUE, kMaxKeyField, &Index) || Index >= Request.OrderCount ||
      *Walk != u' ' || *SkipBlanks(Walk) == u'\0') {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  UINT16 Number = Request.Order[Index];
  const CHAR16 *Rest = SkipBlanks(Walk);
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (*Rest == u'"') {
    // Quoted text is the data, even when it also names a file.
    Result = QuotedData(Rest, Data, &Size);
  } else if (*SkipToBlank(Rest) == u'\0') {
    Result = FileData(Rest, OptionVariableName(Request.Target, Number), Data, &Size);
  } else {
    if (Request.Target != BcfgTarget::Boot) {
      PrintBcfg(STR_BCFG_BOOT_ONLY, u"bcfg");
      return SHELL_INVALID_PARAMETER;
    }
    return AddHotKey(Rest, Number);
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  return SetLoadOptionData(Number, Size, Data, Request.Target);
}
