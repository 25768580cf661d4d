// setvar: shows one UEFI variable as hexadecimal bytes, or sets it from typed data items
// (numbers, byte strings, 8-bit and UCS-2 texts, device paths as text) joined in command-line
// order. A variable that exists keeps its attributes; a new one gets those of -nv, -bs and -rt.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/HexParse.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

const OptionDefinition kSetVarOptions[] = {
    {u"-guid", OptionKind::Value}, {u"-bs", OptionKind::Flag},  {u"-rt", OptionKind::Flag},
    {u"-nv", OptionKind::Flag},    {nullptr, OptionKind::Flag},
};

enum class DataItemKind { Number, Bytes, Ascii, Ucs2, DevicePath, Invalid };

constexpr UINTN kMaxNumberDigits = 16;

BOOLEAN AllHex(const CHAR16 *Text) {
  for (; *Text != u'\0'; ++Text) {
    if (!IsHexDigitChar(*Text)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  return CompareWideCount(Text, Prefix, CountWideChars(Prefix)) == 0;
}

// The kind of a data item and, in *Body, where its text starts after the prefix.
DataItemKind ClassifyDataItem(const CHAR16 *Text, const CHAR16 **Body) {
  *Body = Text;
  if (StartsWith(Text, u"0x") || StartsWith(Text, u"0X")) {
    *Body = Text + 2;
    return AllHex(*Body) && CountWideChars(*Body) <= kMaxNumberDigits ? DataItemKind::Number
                                                                      : DataItemKind::Invalid;
  }
  if (Text[0] == u'H') {
    *Body = Text + 1;
    return AllHex(*Body) && CountWideChars(*Body) % 2 == 0 ? DataItemKind::Bytes
                                                           : DataItemKind::Invalid;
  }
  if (Text[0] == u'S' || Text[0] == u'L' || Text[0] == u'P') {
    *Body = Text + 1;
    return Text[0] == u'S' ? DataItemKind::Ascii
                           : (Text[0] == u'L' ? DataItemKind::Ucs2 : DataItemKind::DevicePath);
  }
  if (StartsWith(Text, u"--")) {
    *Body = Text + 2;
    return DataItemKind::DevicePath;
  }
  return AllHex(Text) && CountWideChars(Text) % 2 == 0 ? DataItemKind::Bytes : DataItemKind::Ascii;
}

// Writes the bytes of the item Text into Buffer (NULL to size it) and their count into *Size.
// EFI_INVALID_PARAMETER for an invalid item or a device path text that does not convert (its
// message printed); EFI_BUFFER_TOO_SMALL when Buffer is NULL or smaller than the bytes.
EFI_STATUS EncodeDataItem(const CHAR16 *Text, UINT8 *Buffer, UINTN *Size) {
  const CHAR16 *Body = nullptr;
  DataItemKind Kind = ClassifyDataItem(Text, &Body);
  UINTN Chars = CountWideChars(Body);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path;
  UINTN Needed = 0;
  switch (Kind) {
  case DataItemKind::Invalid:
    return EFI_INVALID_PARAMETER;
  case DataItemKind::Number:
    Needed = Chars == 0 ? 0 : (Chars <= 2 ? 1 : (Chars <= 4 ? 2 : (Chars <= 8 ? 4 : 8)));
    break;
  case DataItemKind::Bytes:
    Needed = Chars / 2;
    break;
  case DataItemKind::Ascii:
    Needed = Chars;
    break;
  case DataItemKind::Ucs2:
    Needed = Chars * sizeof(CHAR16);
    break;
  case DataItemKind::DevicePath:
    Path.Reset(ParseDevicePathText(Body));
    if (!Path) {
      PrintDebug1(STR_SETVAR_NO_DEVICE_PATH, u"setvar");
      return EFI_INVALID_PARAMETER;
    }
    Needed = MeasureDevicePath(Path.Get());
    break;
  }
  if (Buffer == nullptr || *Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Needed;
  switch (Kind) {
  case DataItemKind::Number: {
    UINT64 Value = 0;
    for (const CHAR16 *Digit = Body; *Digit != u'\0'; ++Digit) {
      Value = Value * 16 + GetHexDigitValue(*Digit);
    }
    for (UINTN Index = 0; Index < Needed; ++Index) {
      Buffer[Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
    break;
  }
  case DataItemKind::Bytes:
    return ParseHexBytes(Body, Chars, Buffer, Needed);
  case DataItemKind::Ascii:
    for (UINTN Index = 0; Index < Chars; ++Index) {
      Buffer[Index] = static_cast<UINT8>(Body[Index]);
    }
    break;
  case DataItemKind::Ucs2:
    MoveBytes(Buffer, Body, Needed);
    break;
  case DataItemKind::DevicePath:
    MoveBytes(Buffer, Path.Get(), Needed);
    break;
  case DataItemKind::Invalid:
    break;
  }
  return EFI_SUCCESS;
}

// The data of the items (positional arguments 2 on) back to back in a new pool buffer: *Data and
// *Size. EFI_INVALID_PARAMETER (its message printed) for an item that is refused.
EFI_STATUS BuildVariableData(const CommandArguments &Arguments, PoolPointer<UINT8> &Data,
                             UINTN *Size) {
  UINTN Total = 0;
  for (UINTN Index = 2; Index < Arguments.Count(); ++Index) {
    const CHAR16 *Item = Arguments.Positional(Index);
    if (Item[0] != u'=') {
      PrintDebug1(STR_GEN_PARAM_INV, u"setvar", Item);
      return EFI_INVALID_PARAMETER;
    }
    UINTN ItemSize = 0;
    EFI_STATUS Status = EncodeDataItem(Item + 1, nullptr, &ItemSize);
    if (Status == EFI_INVALID_PARAMETER) {
      PrintDebug1(STR_GEN_PARAM_INV, u"setvar", Item + 1);
      return Status;
    }
    Total += ItemSize;
  }
  Data.Reset(static_cast<UINT8 *>(ObtainZeroedPool(Total + 1)));
  if (!Data) {
    PrintDebug1(STR_GEN_OUT_MEM, u"setvar");
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 2; Index < Arguments.Count(); ++Index) {
    UINTN ItemSize = Total - Used;
    EFI_STATUS Status =
        EncodeDataItem(Arguments.Positional(Index) + 1, Data.Get() + Used, &ItemSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Used += ItemSize;
  }
  *Size = Used;
  return EFI_SUCCESS;
}

// Reads the variable: EFI_SUCCESS with its data, size and attributes, EFI_OUT_OF_RESOURCES (its
// message printed), or the read's error.
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, PoolPointer<UINT8> &Data,
                        UINTN *Size, UINT32 *Attributes) {
  *Size = 0;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(Name, Guid, Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Data.Reset(static_cast<UINT8 *>(ObtainZeroedPool(*Size)));
  if (!Data) {
    PrintDebug1(STR_GEN_OUT_MEM, u"setvar");
    return EFI_OUT_OF_RESOURCES;
  }
  return ModuleRuntimeServices->GetVariable(Name, Guid, Attributes, Size, Data.Get());
}

} // namespace

SHELL_STATUS EFIAPI SetVarCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"setvar", kSetVarOptions, Arguments)) {
    return Arguments.Result;
  }
  CHAR16 *Duplicate = nullptr;
  if (FindDuplicateOption(Arguments.List, &Duplicate) == EFI_DEVICE_ERROR) {
    PrintDebug1(STR_SETVAR_DUPLICATE, u"setvar", Duplicate);
    ReleasePool(Duplicate);
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments.Count() < 2) {
    PrintDebug1(STR_GEN_TOO_FEW, u"setvar");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = Arguments.Positional(1);
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  if (!ReadGuidOption(Arguments, u"setvar", &Guid)) {
    return SHELL_INVALID_PARAMETER;
  }

  PoolPointer<UINT8> Current;
  UINTN CurrentSize = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Name, &Guid, Current, &CurrentSize, &Attributes);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Arguments.Count() == 2) {
    if (EFI_ERROR(Status)) {
      PrintDebug1(STR_SETVAR_GET_FAIL, u"setvar", &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    PrintDebug1(STR_SETVAR_SHOW, &Guid, Name, CurrentSize);
    for (UINTN Index = 0; Index < CurrentSize; ++Index) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"%02x ", Current[Index]);
    }
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    // A new variable: the attributes the flags ask for (runtime access implies boot access).
    Attributes = 0;
    if (Arguments.Has(u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
    if (Arguments.Has(u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (Arguments.Has(u"-rt")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    }
  }
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  Status = BuildVariableData(Arguments, Data, &Size);
  if (!EFI_ERROR(Status)) {
    Status = ModuleRuntimeServices->SetVariable(Name, &Guid, Attributes, Size, Data.Get());
  }
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_SETVAR_SET_FAIL, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}
