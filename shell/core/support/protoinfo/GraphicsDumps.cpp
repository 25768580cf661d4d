// Dumps of displays: graphics output modes and the discovered and active EDID.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/protoinfo/ValueNames.h"
#include "uefi/protocol/GraphicsOutput.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

namespace {

// Turns the graphics output and EDID protocols of a handle into pool text. Each public function
// opens its protocol, gives NULL when that fails, returns just the protocol's name when not
// verbose, and otherwise builds the text piece by piece through one growing pointer. The two EDID
// dumps differ only in GUID and string ids and share one helper.
constexpr UINT32 kEdidDumpIndent = 4;

// The active EDID protocol is read through the discovered type too; both hold a size followed by a
// data pointer, so one body serves both.
CHAR16 *DumpEdid(EFI_HANDLE Handle, BOOLEAN Verbose, const EFI_GUID *Guid, EFI_STRING_ID NameId,
                 EFI_STRING_ID SizeId) {
  auto *Edid = static_cast<EFI_EDID_DISCOVERED_PROTOCOL *>(OpenProtocolForDump(Handle, Guid));
  if (Edid == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return LookUpProtocolInfoString(NameId);
  }
  CHAR16 *Text = nullptr;
  if (!AppendLibraryFormat(&Text, SizeId, Edid->SizeOfEdid)) {
    return nullptr;
  }
  // Without EDID bytes the size text alone is the whole dump; the hex dump needs both a size and a
  // pointer.
  if (Edid->SizeOfEdid == 0 || Edid->Edid == nullptr) {
    return Text;
  }
  if (!AppendLibraryFormat(&Text, STR_EDID_DATA)) {
    return nullptr;
  }
  return AppendHexDump(Text, kEdidDumpIndent, 0, Edid->SizeOfEdid, Edid->Edid);
}

} // namespace

CHAR16 *EFIAPI DumpGraphicsModes(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  if (Gop == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return LookUpProtocolInfoString(STR_GUID_GRAPHICSOUTPUT);
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  if (Mode == nullptr) {
    return nullptr;
  }
  // Stands in for a missing Info so that the format call below reads every field as zero.
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION NoInfo{};
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info != nullptr ? Mode->Info : &NoInfo;
  PoolPointer<CHAR16> Format(PixelFormatName(Info->PixelFormat));
  // The colour masks have a meaning only for PixelBitMask; other formats print zeros in place of
  // whatever the fields hold.
  BOOLEAN Masks = Info->PixelFormat == PixelBitMask;
  CHAR16 *Text = nullptr;
  if (!AppendLibraryFormat(
          &Text, STR_GOP_MODE, Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase,
          Mode->FrameBufferSize, Mode->SizeOfInfo, Info->Version, Info->HorizontalResolution,
          Info->VerticalResolution, Format ? Format.Get() : u"", Info->PixelsPerScanLine,
          Masks ? Info->PixelInformation.RedMask : 0, Masks ? Info->PixelInformation.GreenMask : 0,
          Masks ? Info->PixelInformation.BlueMask : 0) ||
      !AppendLibraryFormat(&Text, STR_GOP_RES_LIST)) {
    return nullptr;
  }
  for (UINT32 Number = 0; Number < Mode->MaxMode; ++Number) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *ModeInfo = nullptr;
    // A mode that cannot be queried is left out and the others keep their numbers: if mode 1 of 3
    // fails, the list shows 0 and 2.
    if (Gop->QueryMode(Gop, Number, &Size, &ModeInfo) != EFI_SUCCESS || ModeInfo == nullptr) {
      continue;
    }
    // QueryMode hands over a pool buffer on each success, which the caller must free.
    PoolPointer<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Guard(ModeInfo);
    if (!AppendLibraryFormat(&Text, STR_GOP_RES, Number, ModeInfo->HorizontalResolution,
                             ModeInfo->VerticalResolution)) {
      return nullptr;
    }
  }
  return Text;
}

CHAR16 *EFIAPI DumpEdidDiscovered(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DumpEdid(Handle, Verbose, &EFI_EDID_DISCOVERED_PROTOCOL_GUID, STR_GUID_EDIDDISCOVERED,
                  STR_EDID_DISCOVERED_SIZE);
}

CHAR16 *EFIAPI DumpEdidActive(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DumpEdid(Handle, Verbose, &EFI_EDID_ACTIVE_PROTOCOL_GUID, STR_GUID_EDIDACTIVE,
                  STR_EDID_ACTIVE_SIZE);
}
