// The firmware volume double: user-interface sections read by file name.
#include "platform/devices/FirmwareVolumeDouble.h"

#include "platform/devices/DeviceDoubles.h"

#include <cstring>

namespace platform {
namespace {

// Serves user-interface section text for a list of files, looked up by GUID. Installation moves
// the list into a heap record and publishes its Volume member; ReadSection gets from that member
// back to the record and copies the text out. The other protocol calls return a fixed status
// without touching the record. The holder may add names to Unterminated after installation, and
// later reads follow it.
constexpr uint32_t kSignature = SIGNATURE_32('F', 'V', 'D', 'B');

FirmwareVolumeDouble *FromVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return RecordFromInterface<FirmwareVolumeDouble, &FirmwareVolumeDouble::Volume, kSignature>(This);
}

// Comparing bytes is enough because an EFI_GUID is 16 bytes with no padding between its fields.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **,
                           UINTN *, EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  FirmwareVolumeDouble *D = FromVolume(This);
  if (D == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A file here has a single section, so another type or an instance above 0 is not found even
  // when the file exists.
  if (SectionType != EFI_SECTION_USER_INTERFACE || SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  // The first entry with the name wins; a later duplicate is not reached.
  for (const auto &[Name, Text] : D->Files) {
    if (!SameGuid(Name, *NameGuid)) {
      continue;
    }
    // One match in Unterminated turns this off for good, and an empty list leaves it on.
    bool Terminated = true;
    for (const EFI_GUID &U : D->Unterminated) {
      Terminated = Terminated && !SameGuid(U, Name);
    }
    // Size is in bytes. The text "Abc" takes (3 + 1) * 2 = 8 bytes with its NUL and 6 without it.
    size_t Size = (Text.size() + (Terminated ? 1 : 0)) * sizeof(char16_t);
    *AuthenticationStatus = 0;
    // A null *Buffer asks for a pool buffer of the full size, and the incoming *BufferSize is not
    // read.
    if (*Buffer == nullptr) {
      *Buffer = CopyIntoPlatformPool(Text.c_str(), Size);
      if (*Buffer == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      *BufferSize = Size;
      return EFI_SUCCESS;
    }
    // The caller's capacity is read before *BufferSize is replaced by the full size. With 8 bytes
    // of text and room for 4, 4 bytes are copied, *BufferSize becomes 8 and the warning is
    // returned.
    size_t Copied = Size < *BufferSize ? Size : *BufferSize;
    std::memcpy(*Buffer, Text.c_str(), Copied);
    bool Whole = Copied == Size;
    *BufferSize = Size;
    return Whole ? EFI_SUCCESS : EFI_WARN_BUFFER_TOO_SMALL;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *,
                              EFI_GUID *, EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                          VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                          const VOID *) {
  return EFI_UNSUPPORTED;
}

} // namespace

std::vector<uint8_t> FirmwareFilePath(const EFI_GUID &File) {
  // 4 header bytes and a 16-byte GUID make 20, so the high length byte is 0 and the whole path is
  // 24 bytes.
  constexpr uint16_t kNodeLength = 4 + sizeof(EFI_GUID);
  std::vector<uint8_t> Path(kNodeLength + 4);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_PIWG_FW_FILE_DP;
  Path[2] = uint8_t(kNodeLength);
  Path[3] = 0;
  std::memcpy(&Path[4], &File, sizeof(EFI_GUID));
  const uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(&Path[kNodeLength], End, 4);
  return Path;
}

std::unique_ptr<FirmwareVolumeDouble>
InstallFirmwareVolumeDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                            std::vector<std::pair<EFI_GUID, std::u16string>> Files) {
  auto D = std::make_unique<FirmwareVolumeDouble>();
  D->Signature = kSignature;
  D->Volume = {
      .GetVolumeAttributes = GetAttributes,
      .SetVolumeAttributes = SetAttributes,
      .ReadFile = ReadFile,
      .ReadSection = ReadSection,
      .WriteFile = WriteFile,
      .GetNextFile = GetNextFile,
      .KeySize = 0,
      .ParentHandle = nullptr,
      .GetInfo = GetInfo,
      .SetInfo = SetInfo,
  };
  D->Files = std::move(Files);
  // The path is stored in the double before installing because its data pointer is what gets
  // published.
  D->DevicePath = DeviceDoublePath(Number);
  if (BS->InstallMultipleProtocolInterfaces(
          &D->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D->DevicePath.data(),
          &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &D->Volume, nullptr) != EFI_SUCCESS) {
    return nullptr;
  }
  return D;
}

} // namespace platform
