// The display double: modes, the frame buffer they describe and the EDID blocks.
#include "platform/devices/DisplayDouble.h"

#include "platform/devices/DeviceDoubles.h"

#include <algorithm>

namespace platform {
namespace {

// Publishes a graphics output protocol and two EDID protocols whose data lives inside one heap
// record. Installation fills that record, points the protocol structures at its members and puts
// them on a handle; calls then come back through the Gop member to the same record. SetMode
// changes the current mode in place through Select, while QueryMode gives out pool copies. Because
// the published pointers lead into the record, it must stay at one address.
constexpr uint32_t kSignature = SIGNATURE_32('D', 'S', 'P', 'D');

DisplayDouble *FromGop(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return RecordFromInterface<DisplayDouble, &DisplayDouble::Gop, kSignature>(This);
}

// Number must already be below Modes.size(); both callers check it. Info is overwritten in place
// because Mode.Info points to it.
void Select(DisplayDouble &D, uint32_t Number) {
  D.Mode.Mode = Number;
  D.Info = D.Modes[Number];
  // Widening to UINTN comes before the multiplication so that it is not done in 32 bits. A scan
  // line of 1024 pixels and 768 rows give 1024 * 768 * 4 = 3145728 bytes.
  D.Mode.FrameBufferSize = UINTN(D.Info.PixelsPerScanLine) * D.Info.VerticalResolution * 4;
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                            UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  DisplayDouble *D = FromGop(This);
  if (D == nullptr || SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= D->Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // The range check comes first, so an unknown number is an invalid parameter and a listed one a
  // device error. Installation leaves BrokenModes empty; the holder of the double fills it.
  if (std::find(D->BrokenModes.begin(), D->BrokenModes.end(), ModeNumber) != D->BrokenModes.end()) {
    return EFI_DEVICE_ERROR;
  }
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      CopyIntoPlatformPool(&D->Modes[ModeNumber], sizeof(**Info)));
  if (*Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *SizeOfInfo = sizeof(**Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  DisplayDouble *D = FromGop(This);
  if (D == nullptr || ModeNumber >= D->Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  Select(*D, ModeNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN,
                      UINTN) {
  // No pixels behind this display.
  return EFI_UNSUPPORTED;
}

} // namespace

std::unique_ptr<DisplayDouble> InstallDisplayDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                                                    const DisplayDoubleConfig &Config) {
  if (Config.Modes.empty() || Config.CurrentMode >= Config.Modes.size()) {
    return nullptr;
  }
  auto D = std::make_unique<DisplayDouble>();
  D->Signature = kSignature;
  D->Modes = Config.Modes;
  D->DiscoveredEdid = Config.DiscoveredEdid;
  D->ActiveEdid = Config.ActiveEdid;
  D->Gop = {
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .Blt = Blt,
      .Mode = &D->Mode,
  };
  D->Mode = {uint32_t(D->Modes.size()), 0, &D->Info, sizeof(D->Info), Config.FrameBufferBase, 0};
  // Must follow the assignment to Mode above, which sets the mode number and frame buffer size to
  // 0.
  Select(*D, Config.CurrentMode);
  // These structures borrow the vectors' storage, so the EDID vectors must not be resized once
  // published.
  D->Discovered = {uint32_t(D->DiscoveredEdid.size()),
                   D->DiscoveredEdid.empty() ? nullptr : D->DiscoveredEdid.data()};
  D->Active = {uint32_t(D->ActiveEdid.size()),
               D->ActiveEdid.empty() ? nullptr : D->ActiveEdid.data()};
  D->DevicePath = DeviceDoublePath(Number);
  if (BS->InstallMultipleProtocolInterfaces(
          &D->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D->DevicePath.data(),
          &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &D->Gop, &EFI_EDID_DISCOVERED_PROTOCOL_GUID,
          &D->Discovered, &EFI_EDID_ACTIVE_PROTOCOL_GUID, &D->Active, nullptr) != EFI_SUCCESS) {
    return nullptr;
  }
  return D;
}

} // namespace platform
