// drivers: every driver binding of the system with its version, type, support flags, device and
// child counts, name and image.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "shell/core/support/protoinfo/ImageNames.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/DriverDiagnostics.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Lists the driver bindings one row each, as a table or, with "-sfo", as records. DriversCommand
// starts through StartListingCommand, looks up one row format, prints the header and then calls
// PrintDriverRow for each handle. That function gathers the figures with SummarizeDriver and the
// image text with one of two lookups, then passes them to the format. The two layouts take their
// counts as different types, so a format string and its argument list have to change together.
const OptionDefinition kDriversOptions[] = {
    {u"-sfo", OptionKind::Flag}, {u"-l", OptionKind::Value}, {nullptr, OptionKind::Flag}};

constexpr UINTN kNameColumn = 35;

// The shell path of the driver image's file (its device's path joined with its file path), else
// that path's text; NULL without a loaded image or a device path for its device.
CHAR16 *GetDriverImagePathText(EFI_HANDLE Driver) {
  // The loaded image is sought on Driver itself here, whereas GetDriverImageName follows the
  // binding's ImageHandle.
  auto *Image = OpenForShell<EFI_LOADED_IMAGE_PROTOCOL>(Driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (Image == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = GetHandleDevicePath(Image->DeviceHandle);
  if (Device == nullptr) {
    return nullptr;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Full(JoinDevicePaths(Device, Image->FilePath));
  if (!Full) {
    return nullptr;
  }
  CHAR16 *Text = BoundShellProtocol != nullptr
                     ? BoundShellProtocol->GetFilePathFromDevicePath(Full.Get())
                     : nullptr;
  // When the shell gives no file path, the joined path is rendered as device path text instead,
  // while Full still holds it.
  return Text != nullptr ? Text : RenderDevicePathText(Full.Get(), TRUE, TRUE);
}

// The user-interface name of the binding's image in its firmware volume, else the text of the
// image's file path; NULL when there is neither.
CHAR16 *GetDriverImageName(EFI_HANDLE Driver) {
  auto *Binding =
      OpenForShell<EFI_DRIVER_BINDING_PROTOCOL>(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (Binding == nullptr) {
    return nullptr;
  }
  auto *Image = OpenForShell<EFI_LOADED_IMAGE_PROTOCOL>(Binding->ImageHandle,
                                                        &EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (Image == nullptr) {
    return nullptr;
  }
  CHAR16 *Name = ImageNameFromFirmwareFile(Image);
  return Name != nullptr ? Name : RenderDevicePathText(Image->FilePath, TRUE, TRUE);
}

// The defaults are what a row shows when a fact about the driver cannot be read, so a failed
// lookup does not drop the driver from the listing.
struct DriverSummary {
  UINTN Devices = 0;
  UINTN Children = 0;
  UINT32 Version = 0xFFFFFFFF;
  CHAR16 Type = u'?';
  BOOLEAN Configurable = FALSE;
  BOOLEAN Diagnosable = FALSE;
};

DriverSummary SummarizeDriver(EFI_HANDLE Driver) {
  DriverSummary S;
  if (EFI_ERROR(CollectDriverChildren(Driver, &S.Children))) {
    S.Children = 0;
  }
  if (EFI_ERROR(QueryHandleRelations(Driver, nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE,
                                     &S.Devices, nullptr))) {
    S.Devices = 0;
  }
  auto *Binding =
      OpenForShell<EFI_DRIVER_BINDING_PROTOCOL>(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (Binding != nullptr) {
    S.Version = Binding->Version;
  }
  S.Configurable = HandleCarries(Driver, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID);
  S.Diagnosable = AnyCarriesEither(&Driver, 1, &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID,
                                   &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
  // Children outrank devices: 1 device with 2 children gives "B", 1 device alone gives "D", and
  // none of either leaves "?".
  S.Type = S.Children > 0 ? u'B' : S.Devices > 0 ? u'D' : u'?';
  return S;
}

// A count as the table shows it: decimal, "-" for none.
void CountText(UINTN Count, CHAR16 (&Text)[24]) {
  // Zero is handled first because the digit loop below would produce an empty string for it.
  if (Count == 0) {
    Text[0] = u'-';
    Text[1] = 0;
    return;
  }
  CHAR16 Reversed[24];
  UINTN Length = 0;
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and turned round below. The limit of
  // 23 keeps a place for the terminator; a 64-bit count needs at most 20 digits.
  for (; Count != 0 && Length < 23; Count /= 10) {
    Reversed[Length++] = CHAR16(u'0' + Count % 10);
  }
  for (UINTN I = 0; I < Length; ++I) {
    Text[I] = Reversed[Length - 1 - I];
  }
  Text[Length] = 0;
}

void PrintDriverRow(const CHAR16 *Format, EFI_HANDLE Driver, const CHAR8 *Language, BOOLEAN Sfo) {
  DriverSummary S = SummarizeDriver(Driver);
  const CHAR16 *Name = GetComponentDriverName(Driver, Language);
  UINT32 Number = UINT32(GetHandleIndex(Driver));
  if (Sfo) {
    // Records get the uncut name and numeric counts, so a count of 0 is passed as 0 and not as the
    // table's "-".
    PoolPointer<CHAR16> Path(GetDriverImagePathText(Driver));
    PrintFormattedAt(CurrentPosition, CurrentPosition, Format, Number, S.Version, UINT32(S.Type),
                     UINT32(SupportMark(S.Configurable, TRUE)),
                     UINT32(SupportMark(S.Diagnosable, TRUE)), UINT32(S.Devices),
                     UINT32(S.Children), Name, Path ? Path.Get() : u"");
    return;
  }
  // The table shows the name's first characters only.
  CHAR16 Shortened[kNameColumn + 1];
  const CHAR16 *Shown = Name;
  if (Name != nullptr) {
    UINTN I = 0;
    for (; I < kNameColumn && Name[I] != 0; ++I) {
      Shortened[I] = Name[I];
    }
    // A 40-character name stops at I = 35, the extra last element of Shortened; a shorter name
    // ends at its own length.
    Shortened[I] = 0;
    Shown = Shortened;
  }
  CHAR16 Devices[24];
  CHAR16 Children[24];
  CountText(S.Devices, Devices);
  CountText(S.Children, Children);
  PoolPointer<CHAR16> Image(GetDriverImageName(Driver));
  PrintFormattedAt(CurrentPosition, CurrentPosition, Format, Number, S.Version, UINT32(S.Type),
                   UINT32(SupportMark(S.Configurable, FALSE)),
                   UINT32(SupportMark(S.Diagnosable, FALSE)), Devices, Children, Shown,
                   Image ? Image.Get() : u"");
}

} // namespace

SHELL_STATUS EFIAPI DriversCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The limit of 1 is taken up by the command name itself, so a further positional argument is
  // refused.
  if (!StartListingCommand(u"drivers", kDriversOptions, 1, Arguments, Language, &Result)) {
    return Result;
  }
  BOOLEAN Sfo = Arguments.Has(u"-sfo");
  PoolPointer<CHAR16> Format(
      LookUpHiiString(gDriver1HiiHandle, Sfo ? STR_DRIVERS_ITEM_LINE_SFO : STR_DRIVERS_ITEM_LINE,
                      Language.Language));
  if (Sfo) {
    PrintDriver1In(Language.Language, STR_GEN_SFO_HEADER, u"drivers");
  } else {
    PrintDriver1In(Language.Language, STR_DRIVERS_HEADER_LINES);
  }
  if (!Format) {
    PrintDriver1(STR_GEN_OUT_MEM, u"drivers");
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_HANDLE> Drivers(LocateHandleArray(&EFI_DRIVER_BINDING_PROTOCOL_GUID));
  // Drivers is null when the lookup yields nothing, and the command then succeeds with just the
  // header printed.
  for (UINTN I = 0; Drivers && Drivers[I] != nullptr; ++I) {
    // Asked before each row so that a long listing can be stopped between drivers; rows already
    // printed stay, and the status tells the caller that the list is incomplete.
    if (IsExecutionBreakRequested()) {
      return SHELL_ABORTED;
    }
    PrintDriverRow(Format.Get(), Drivers[I], Language.Language, Sfo);
  }
  return SHELL_SUCCESS;
}
