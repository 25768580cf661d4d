// The boot manager menu's option lines: legacy options grouped in "BootOrder" first, then one
// action question per visible option, put between the menu form's labels.
//
// A line's question id is its option's position in the collected array plus one, hidden options
// counted, so the CHANGED callback finds the option again by position in a fresh collection.
// Strings made for the lines stay in the menu's package list; every opening adds new ones.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/BootManagerMenu.h"
#include "setup/app/BootManagerMenuForms.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/fileexplorer/FileExplorer.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"

namespace {

constexpr EFI_FORM_ID kBootManagerForm = 0x1000;
constexpr UINT16 kStartLabel = 0x0000;
constexpr UINT16 kEndLabel = 0x0001;
constexpr UINTN kLegacyGroupCount = 8;
constexpr UINT16 kNoLegacyType = 0xFFFF;
constexpr UINTN kNoPosition = ~UINTN(0);
constexpr UINT32 kLoadOptionHidden = 0x00000008;

constexpr const CHAR16 *kLegacyGroupTitles[kLegacyGroupCount] = {
    u"Legacy BEV",    u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA", u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device",
};

constexpr CHAR16 kHelpPrefix[] = u"Device Path : ";

// "Device Path : " and the text of FilePath as a new string of the menu; 0 when it cannot be
// stored.
EFI_STRING_ID StoreHelpString(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  PoolPointer<CHAR16> Text(DevicePathToText(FilePath));
  const UINTN TextChars = Text ? CountWideChars(Text.Get()) : 0;
  const UINTN Chars = sizeof kHelpPrefix / sizeof(CHAR16) + TextChars;
  PoolPointer<CHAR16> Help(static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16))));
  if (!Help) {
    return 0;
  }
  CopyWideBounded(Help.Get(), Chars, kHelpPrefix);
  if (Text) {
    AppendWideBounded(Help.Get(), Chars, Text.Get());
  }
  return StoreHiiString(gBootManagerMenuHiiHandle, 0, Help.Get(), nullptr);
}

// The option lines of Options into Ops.
VOID AppendOptionLines(IfrOpStream *Ops, const LoadOptionRecord *Options, UINTN Count) {
  UINTN Counter = 0;
  BOOLEAN GroupOpen = FALSE;
  UINT16 LastLegacyType = kNoLegacyType;
  for (UINTN I = 0; I < Count; ++I) {
    const LoadOptionRecord &Option = Options[I];
    ++Counter;
    if ((Option.Attributes & kLoadOptionHidden) != 0) {
      continue;
    }
    UINT16 DeviceType = 0;
    const UINTN Group = LegacyBootGroup(Option.FilePath, &DeviceType);
    if (Group == kNotLegacyBootPath && GroupOpen) {
      AppendEndOp(Ops);
      GroupOpen = FALSE;
    }
    if (Group != kNotLegacyBootPath && DeviceType != LastLegacyType) {
      if (GroupOpen) {
        AppendEndOp(Ops);
      }
      LastLegacyType = DeviceType;
      EFI_STRING_ID Title =
          StoreHiiString(gBootManagerMenuHiiHandle, 0, kLegacyGroupTitles[Group], nullptr);
      GroupOpen = AppendSubtitleOp(Ops, Title, 0, 0, 1) != nullptr;
    }
    EFI_STRING_ID Prompt =
        StoreHiiString(gBootManagerMenuHiiHandle, 0, Option.Description, nullptr);
    AppendActionOp(Ops, static_cast<EFI_QUESTION_ID>(Counter), Prompt,
                   StoreHelpString(Option.FilePath), EFI_IFR_FLAG_CALLBACK, 0);
  }
  if (GroupOpen) {
    AppendEndOp(Ops);
  }
}

} // namespace

UINTN LegacyBootGroup(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINT16 *DeviceType) {
  if (FilePath == nullptr || FilePath->Type != BBS_DEVICE_PATH || FilePath->SubType != BBS_BBS_DP) {
    return kNotLegacyBootPath;
  }
  // A node too short to hold its device type counts as an unknown device.
  *DeviceType = DevicePathNodeLength(FilePath) >= 6
                    ? LoadUnaligned16(reinterpret_cast<const UINT8 *>(FilePath) + 4)
                    : UINT16(0xFF);
  const UINTN Group = *DeviceType & 0x0F;
  return Group < kLegacyGroupCount ? Group : kLegacyGroupCount - 1;
}

VOID GroupLegacyBootOptions() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(u"BootOrder", &Value, &Size)) || Value == nullptr) {
    return;
  }
  PoolPointer<UINT16> Order(static_cast<UINT16 *>(Value));
  const UINTN Count = Size / sizeof(UINT16);
  UINTN NextPosition[kLegacyGroupCount];
  for (UINTN &Position : NextPosition) {
    Position = kNoPosition;
  }
  for (UINTN I = 0; I < Count; ++I) {
    CHAR16 Name[sizeof "Boot0000"];
    FormatOptionVariableName(Name, LoadOptionKindBoot, Order.Get()[I]);
    LoadOptionRecord Option = {};
    if (EFI_ERROR(ReadGlobalLoadOption(Name, &Option))) {
      continue;
    }
    UINT16 DeviceType = 0;
    const UINTN Group = LegacyBootGroup(Option.FilePath, &DeviceType);
    ReleaseLoadOption(&Option);
    if (Group == kNotLegacyBootPath) {
      continue;
    }
    if (NextPosition[Group] == kNoPosition) {
      NextPosition[Group] = I + 1;
      continue;
    }
    // This member goes right behind its group; everything from there on moves up one place.
    const UINTN Target = NextPosition[Group];
    const UINT16 Number = Order.Get()[I];
    for (UINTN J = I; J > Target; --J) {
      Order.Get()[J] = Order.Get()[J - 1];
    }
    Order.Get()[Target] = Number;
    for (UINTN &Position : NextPosition) {
      if (Position != kNoPosition && Position >= Target) {
        ++Position;
      }
    }
  }
  ModuleRuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, 7, Size, Order.Get());
}

VOID BuildBootManagerMenu() {
  RefreshEnumeratedBootOptions();
  GroupLegacyBootOptions();
  UINTN Count = 0;
  LoadOptionRecord *Options = GetLoadOptionsOfKind(&Count, LoadOptionKindBoot);
  IfrOpStream *Start = CreateIfrOpStream();
  IfrOpStream *End = CreateIfrOpStream();
  if (Start != nullptr && End != nullptr && AppendLabelOp(Start, kStartLabel) != nullptr &&
      AppendLabelOp(End, kEndLabel) != nullptr) {
    AppendOptionLines(Start, Options, Count);
    ReplaceFormOpsBetweenLabels(gBootManagerMenuHiiHandle, &BootManagerMenuFormSetGuid0,
                                kBootManagerForm, Start, End);
  }
  if (Start != nullptr) {
    DestroyIfrOpStream(Start);
  }
  if (End != nullptr) {
    DestroyIfrOpStream(End);
  }
  FreeLoadOptionArray(Options, Count);
}
