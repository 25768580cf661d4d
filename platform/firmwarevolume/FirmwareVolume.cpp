// The firmware volume: files held in memory, their sections laid out as the firmware file system
// lays them out when a reader asks for a whole file.
#include "platform/firmwarevolume/FirmwareVolume.h"

#include "pi/FirmwareVolumeFormat.h"
#include "platform/core/Memory.h"
#include "platform/core/Records.h"
#include "platform/loader/ImageFile.h"
#include "uefi/DevicePath.h"

#include <cstring>
#include <memory>

namespace platform {
namespace {

// Serves files held in memory through the firmware volume 2 protocol. The configure functions
// store a file list in the shared state, and InstallFirmwareVolume copies that list into a new
// record whose protocol and device path go on a handle, so configuring must come first and does
// not alter a volume already installed. The protocol functions find their way back from the
// interface pointer to the record, look the file up by GUID and lay out its sections anew on each
// call. The queries at the end work on the volume of the latest install.
constexpr uint32_t kSignature = SIGNATURE_32('p', 'f', 'v', '2');

// Volume attributes: readable (and able to be made so), locked, never written.
constexpr EFI_FV_ATTRIBUTES kAttributes = 0x2 | 0x4 | 0x40 | 0x80;

// In ReadSection this type matches whatever section comes, so the instance number then counts
// through the file's sections in order.
constexpr EFI_SECTION_TYPE kSectionAll = 0x00;

// The system's images the volume takes from beside the firmware UI application.
struct SystemImage {
  // Used twice: as the file name without directory or extension, and as the text of the
  // user-interface section.
  const char *FileName;
  EFI_GUID Guid;
  EFI_FV_FILETYPE Type;
};
constexpr SystemImage kSiblings[] = {
    {"formrender", kFormRenderFileGuid, kFileTypeDriver},
};

// The handle database is given the addresses of Protocol and of the DevicePath bytes, so an
// installed record must not move and its DevicePath must not be resized.
struct VolumeRecord {
  uint32_t Signature = kSignature;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  std::vector<FirmwareFile> Files;
};

struct State {
  // Stays in place after an install, so a later install gets the same files again.
  std::vector<FirmwareFile> Configured;
  // Points into Records; null when the latest install had no files or failed.
  VolumeRecord *Volume = nullptr;
  // Every volume lives as long as the process: an image of an earlier platform may keep it.
  std::vector<std::unique_ptr<VolumeRecord>> Records;
};

// The state is allocated once and never deleted, so the records also outlast the destruction of
// statics at process exit.
State &S() {
  static State *Instance = new State;
  return *Instance;
}

// The signature guards the step from interface to record; callers answer a null result with
// EFI_INVALID_PARAMETER.
VolumeRecord *From(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return RecordFromInterface<VolumeRecord, &VolumeRecord::Protocol, kSignature>(This);
}

// Compares GUIDs byte for byte. With duplicate names the first file wins, and the later one can be
// reached only through GetNextFile's walk.
const FirmwareFile *Find(const VolumeRecord &V, const EFI_GUID *Name) {
  for (const FirmwareFile &F : V.Files) {
    if (std::memcmp(&F.Name, Name, sizeof(EFI_GUID)) == 0) {
      return &F;
    }
  }
  return nullptr;
}

// A view into a FirmwareFile's own storage, valid only while that file lives unchanged.
struct Section {
  EFI_SECTION_TYPE Type;
  const uint8_t *Data;
  size_t Size;
};

// A file's sections in file order: the image, then its name with the terminating NUL.
std::vector<Section> SectionsOf(const FirmwareFile &F) {
  return {{EFI_SECTION_PE32, F.Image.data(), F.Image.size()},
          {EFI_SECTION_USER_INTERFACE, reinterpret_cast<const uint8_t *>(F.UiName.c_str()),
           (F.UiName.size() + 1) * sizeof(char16_t)}};
}

// The file's contents as they follow the file header: each section with its header (the
// extended form when the size does not fit 24 bits), 4-byte aligned.
std::vector<uint8_t> FileBytes(const FirmwareFile &F) {
  std::vector<uint8_t> Out;
  for (const Section &Sec : SectionsOf(F)) {
    // Pads with zeros before a section, not after it, so the file's last section has no trailing
    // padding. After 0x35 bytes the next header starts at 0x38.
    Out.resize((Out.size() + 3) & ~size_t(3));
    size_t Whole = Sec.Size + 4;
    // A 24-bit size of 0xFFFFFF marks the extended form, so a section of exactly that size must
    // already use it; the short form ends at 0xFFFFFE.
    if (Whole < 0xFFFFFF) {
      Out.insert(Out.end(), {uint8_t(Whole), uint8_t(Whole >> 8), uint8_t(Whole >> 16), Sec.Type});
    } else {
      // The extended header is 8 bytes, 4 more than counted so far. Data of 0xFFFFFB bytes gives
      // 0xFFFFFF, which becomes 0x1000003 in the 32-bit field.
      Whole += 4;
      Out.insert(Out.end(), {0xFF, 0xFF, 0xFF, Sec.Type, uint8_t(Whole), uint8_t(Whole >> 8),
                             uint8_t(Whole >> 16), uint8_t(Whole >> 24)});
    }
    Out.insert(Out.end(), Sec.Data, Sec.Data + Sec.Size);
  }
  return Out;
}

// Hands Size bytes to a reader the firmware volume 2 way: into a new pool buffer when *Buffer is
// null, else as much as *BufferSize allows (EFI_WARN_BUFFER_TOO_SMALL when cut).
EFI_STATUS GiveBytes(const uint8_t *Data, size_t Size, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    // Empty data still gets one byte, so the caller has a real buffer to free. When allocation
    // fails, *BufferSize is left as it was.
    if (EFI_ERROR(AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(*Buffer, Data, Size);
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  // *BufferSize is the capacity on entry and the full size on return: 0x30 bytes into a 0x10-byte
  // buffer copies 0x10, reports 0x30 and returns the warning.
  size_t Copied = Size < *BufferSize ? Size : *BufferSize;
  std::memcpy(*Buffer, Data, Copied);
  *BufferSize = Size;
  return Copied == Size ? EFI_SUCCESS : EFI_WARN_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                      EFI_FV_ATTRIBUTES *Attributes) {
  if (From(This) == nullptr || Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = kAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                      EFI_FV_ATTRIBUTES *Attributes) {
  if (From(This) == nullptr || Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Locked: the attributes stay as they are, and the caller learns them.
  *Attributes = kAttributes;
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                           VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                           EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  VolumeRecord *V = From(This);
  // Buffer is not checked here because a null one is a valid request for the size alone.
  if (V == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareFile *F = Find(*V, NameGuid);
  if (F == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The bytes are built even for a size query, so the reported size includes section headers and
  // padding.
  std::vector<uint8_t> Bytes = FileBytes(*F);
  *FoundType = F->Type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  if (Buffer == nullptr) {
    // Only the size, type and attributes were asked for.
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  return GiveBytes(Bytes.data(), Bytes.size(), Buffer, BufferSize);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  VolumeRecord *V = From(This);
  // Unlike in ReadFile, a null Buffer is refused here; a null *Buffer asks for a pool allocation.
  if (V == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareFile *F = Find(*V, NameGuid);
  if (F == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Seen = 0;
  for (const Section &Sec : SectionsOf(*F)) {
    if (SectionType != kSectionAll && Sec.Type != SectionType) {
      continue;
    }
    // Only matching sections reach this count. For kSectionAll and instance 1, the PE32 section
    // raises Seen to 1 and the user-interface section is returned.
    if (Seen++ != SectionInstance) {
      continue;
    }
    *AuthenticationStatus = 0;
    // Hands over the section's data without its header, whereas ReadFile includes the headers.
    return GiveBytes(Sec.Data, Sec.Size, Buffer, BufferSize);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

// The key is the number of files already returned.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                              EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                              EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  VolumeRecord *V = From(This);
  if (V == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr ||
      Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Next = 0;
  // Copied rather than dereferenced, since the caller's key may be a plain byte array without
  // 8-byte alignment.
  std::memcpy(&Next, Key, sizeof Next);
  for (; Next < V->Files.size(); ++Next) {
    const FirmwareFile &F = V->Files[Next];
    // *FileType is the filter on entry and the found type on return, so a caller walking all types
    // must set it back before the next call.
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != F.Type) {
      continue;
    }
    *FileType = F.Type;
    *NameGuid = F.Name;
    *Attributes = 0;
    *Size = FileBytes(F).size();
    // Steps past the returned file before saving. Files skipped by the filter are counted too:
    // asking for a driver in {application, driver} moves the key from 0 to 2.
    ++Next;
    std::memcpy(Key, &Next, sizeof Next);
    return EFI_SUCCESS;
  }
  // Saves the end position, so repeating the call with this key again finds nothing.
  std::memcpy(Key, &Next, sizeof Next);
  return EFI_NOT_FOUND;
}

// No information types (volume name, size) are kept.
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                          VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                          const VOID *) {
  return EFI_UNSUPPORTED;
}

} // namespace

bool ConfigureFirmwareVolume(const std::string &SetupImage, std::string &Error) {
  std::vector<FirmwareFile> Files;
  if (SetupImage.empty()) {
    // Drops files from an earlier configuration, so the next install makes no volume.
    ConfigureFirmwareFiles({});
    return true;
  }
  FirmwareFile Setup{kSetupFileGuid, kFileTypeApplication, u"setup", {}};
  // On failure the earlier configuration stays as it was.
  if (!ReadWholeFile(SetupImage, Setup.Image, Error)) {
    return false;
  }
  Files.push_back(std::move(Setup));
  size_t Slash = SetupImage.rfind('/');
  size_t Dot = SetupImage.rfind('.');
  std::string Dir = Slash == std::string::npos ? "" : SetupImage.substr(0, Slash + 1);
  // A dot before the last slash belongs to a directory: "a.b/setup" has no extension, while
  // "out/setup.efi" gives ".efi" and leads to "out/formrender.efi".
  std::string Ext = Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)
                        ? ""
                        : SetupImage.substr(Dot);
  for (const SystemImage &Sibling : kSiblings) {
    FirmwareFile F{Sibling.Guid, Sibling.Type, {}, {}};
    for (const char *C = Sibling.FileName; *C != 0; ++C) {
      F.UiName += char16_t(*C);
    }
    std::string Ignored;
    // A sibling that cannot be read is left out and the configuration still succeeds.
    if (ReadWholeFile(Dir + Sibling.FileName + Ext, F.Image, Ignored)) {
      Files.push_back(std::move(F));
    }
  }
  ConfigureFirmwareFiles(std::move(Files));
  return true;
}

void ConfigureFirmwareFiles(std::vector<FirmwareFile> Files) {
  S().Configured = std::move(Files);
}

void InstallFirmwareVolume(Platform &P) {
  State &St = S();
  // Cleared first, so an empty configuration or a failed install leaves no volume from an earlier
  // platform visible.
  St.Volume = nullptr;
  if (St.Configured.empty()) {
    return;
  }
  auto Record = std::make_unique<VolumeRecord>();
  // Stays valid when the unique_ptr moves into Records, because the record itself does not move.
  VolumeRecord *V = Record.get();
  V->Protocol = EFI_FIRMWARE_VOLUME2_PROTOCOL{
      .GetVolumeAttributes = GetVolumeAttributes,
      .SetVolumeAttributes = SetVolumeAttributes,
      .ReadFile = ReadFile,
      .ReadSection = ReadSection,
      .WriteFile = WriteFile,
      .GetNextFile = GetNextFile,
      .KeySize = sizeof(UINT64),
      .ParentHandle = nullptr,
      .GetInfo = GetInfo,
      .SetInfo = SetInfo,
  };
  V->Files = St.Configured;
  // 4 header bytes and a 16-byte GUID make 20, which fits the low length byte; the high byte is 0.
  constexpr uint8_t kNodeLength = 4 + sizeof(EFI_GUID);
  V->DevicePath = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, kNodeLength, 0};
  const auto *Name = reinterpret_cast<const uint8_t *>(&kFirmwareVolumeName);
  V->DevicePath.insert(V->DevicePath.end(), Name, Name + sizeof(EFI_GUID));
  V->DevicePath.insert(V->DevicePath.end(),
                       {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // The null Handle asks for a new one. On failure the record is freed on return and Volume stays
  // null.
  if (EFI_ERROR(P.BootServices.InstallMultipleProtocolInterfaces(
          &V->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, V->DevicePath.data(),
          &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &V->Protocol, nullptr))) {
    return;
  }
  St.Volume = V;
  St.Records.push_back(std::move(Record));
}

EFI_HANDLE FirmwareVolumeHandle() {
  return S().Volume != nullptr ? S().Volume->Handle : nullptr;
}

bool FirmwareVolumeHas(const EFI_GUID &Name) {
  return S().Volume != nullptr && Find(*S().Volume, &Name) != nullptr;
}

// Does not check that the volume holds Name, so a path can be built for a file that is absent.
std::vector<uint8_t> FirmwareFileDevicePath(const EFI_GUID &Name) {
  VolumeRecord *V = S().Volume;
  if (V == nullptr) {
    return {};
  }
  // Leaves off the 4-byte end node so that the file node can follow: 20 + 20 + 4 bytes in the
  // finished path.
  std::vector<uint8_t> Path(V->DevicePath.begin(), V->DevicePath.end() - 4);
  constexpr uint8_t kNodeLength = 4 + sizeof(EFI_GUID);
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, kNodeLength, 0});
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Name);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(EFI_GUID));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

} // namespace platform
