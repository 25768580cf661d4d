// The front page banner: product, processor, speed, firmware version and memory from the SMBIOS
// records, and the test-key warning on line 5. Every banner string is written into the front
// page package list under its fixed id in all of its languages before the form is shown.
// Records are read only as far as their formatted area reaches: a field beyond it is absent.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "pi/Smbios.h"
#include "setup/app/FrontPage.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/helpers/SetupHelpers.h"

namespace {

// Shown instead of the SMBIOS firmware version when not empty.
constexpr CHAR16 kFirmwareVersionString[] = u"";
constexpr UINTN kPcdTestKeyUsed = 35;
constexpr UINT8 kSocketPopulated = 0x40;

// The test-key warning replaces line 5's left text when the platform uses a test key.
VOID OverrideBannerString(UINT16 Line, BOOLEAN IsLeft, CHAR16 **String) {
  if (Line != 5 || !IsLeft || !ReadPcdBoolean(kPcdTestKeyUsed)) {
    return;
  }
  if (*String != nullptr) {
    ReleasePool(*String);
  }
  *String = LookUpHiiString(gFrontPageHiiHandle, STR_TEST_KEY_USED, nullptr);
}

// Overrides String (a pool string, released here) and stores it as string Id.
VOID StoreBannerString(EFI_STRING_ID Id, UINT16 Line, BOOLEAN IsLeft, CHAR16 *String) {
  OverrideBannerString(Line, IsLeft, &String);
  if (String != nullptr) {
    StoreHiiString(gFrontPageHiiHandle, Id, String, nullptr);
    ReleasePool(String);
  }
}

// The banner string as it stands, through the override.
VOID RefreshBannerString(EFI_STRING_ID Id, UINT16 Line, BOOLEAN IsLeft) {
  StoreBannerString(Id, Line, IsLeft, LookUpHiiString(gFrontPageHiiHandle, Id, nullptr));
}

// String number Number (a byte of the record at At) of Record, when the formatted area has it.
CHAR16 *RecordString(const SMBIOS_STRUCTURE *Record, UINTN At) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
  const UINT8 Number = At < Record->Length ? Bytes[At] : 0;
  return GetSmbiosRecordString(reinterpret_cast<const CHAR8 *>(Bytes + Record->Length), Number);
}

// The megabytes a memory array mapped address record covers; 0 when it is too short.
UINT64 MappedMegabytes(const SMBIOS_STRUCTURE *Record) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
  if (Record->Length < 12) {
    return 0;
  }
  const UINT32 Start = LoadUnaligned32(Bytes + 4);
  if (Start != 0xFFFFFFFF) {
    return (UINT64(LoadUnaligned32(Bytes + 8)) - Start + 1) >> 10;
  }
  if (Record->Length < 31) {
    return 0;
  }
  return (LoadUnaligned64(Bytes + 23) - LoadUnaligned64(Bytes + 15) + 1) >> 20;
}

} // namespace

CHAR16 *GetSmbiosRecordString(const CHAR8 *StringArea, UINT8 Number) {
  if (Number == 0) {
    return static_cast<CHAR16 *>(ObtainZeroedPool(sizeof(CHAR16)));
  }
  const CHAR8 *String = StringArea;
  for (UINT8 I = 1; *String != 0; ++I) {
    UINTN Length = 0;
    while (String[Length] != 0) {
      ++Length;
    }
    if (I == Number) {
      auto *Wide = static_cast<CHAR16 *>(ObtainPool((Length + 1) * sizeof(CHAR16)));
      if (Wide != nullptr) {
        for (UINTN C = 0; C <= Length; ++C) {
          Wide[C] = static_cast<UINT8>(String[C]);
        }
      }
      return Wide;
    }
    String += Length + 1;
  }
  return GetSetupString(STR_MISSING_STRING);
}

CHAR16 *FormatProcessorSpeed(UINT16 SpeedMHz) {
  constexpr UINTN kChars = 16;
  auto *Text = static_cast<CHAR16 *>(ObtainPool(kChars * sizeof(CHAR16)));
  if (Text != nullptr) {
    FormatToBuffer(Text, kChars * sizeof(CHAR16), u"%d.%02d GHz", UINT32(SpeedMHz / 1000),
                   UINT32(SpeedMHz % 1000 / 10));
  }
  return Text;
}

CHAR16 *FormatMemorySize(UINT32 Megabytes) {
  constexpr UINTN kChars = 18;
  auto *Text = static_cast<CHAR16 *>(ObtainPool(kChars * sizeof(CHAR16)));
  if (Text != nullptr) {
    FormatToBuffer(Text, kChars * sizeof(CHAR16), u"%d MB RAM", Megabytes);
  }
  return Text;
}

VOID UpdateBannerStrings() {
  RefreshBannerString(STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE);
  RefreshBannerString(STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE);
  RefreshBannerString(STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE);
  RefreshBannerString(STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE);
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, &Interface)) ||
      Interface == nullptr) {
    RefreshBannerString(STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE);
    RefreshBannerString(STR_FRONT_PAGE_CPU_MODEL, 2, TRUE);
    RefreshBannerString(STR_FRONT_PAGE_CPU_SPEED, 2, FALSE);
    RefreshBannerString(STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE);
    RefreshBannerString(STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE);
    return;
  }
  auto *Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  BOOLEAN ProcessorShown = FALSE;
  UINT64 Megabytes = 0;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr)) &&
         Record != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
    switch (Record->Type) {
    case 0:
      StoreBannerString(STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE,
                        kFirmwareVersionString[0] != 0
                            ? static_cast<CHAR16 *>(DuplicateIntoPool(sizeof kFirmwareVersionString,
                                                                      kFirmwareVersionString))
                            : RecordString(Record, 5));
      break;
    case 1:
      StoreBannerString(STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE, RecordString(Record, 5));
      break;
    case 4:
      if (ProcessorShown || Record->Length <= 24 || (Bytes[24] & kSocketPopulated) == 0) {
        break;
      }
      ProcessorShown = TRUE;
      StoreBannerString(STR_FRONT_PAGE_CPU_MODEL, 2, TRUE, RecordString(Record, 16));
      StoreBannerString(STR_FRONT_PAGE_CPU_SPEED, 2, FALSE,
                        FormatProcessorSpeed(LoadUnaligned16(Bytes + 22)));
      break;
    case 19:
      Megabytes += MappedMegabytes(Record);
      break;
    default:
      break;
    }
  }
  StoreBannerString(STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE,
                    FormatMemorySize(static_cast<UINT32>(Megabytes)));
}
