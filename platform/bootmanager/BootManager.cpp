/*
 * Decides what to start by reading global variables, and starts it through the boot services.
 * ActiveOption splits a Boot#### variable into a device path and optional data; the path goes to
 * LoadForBoot, the data is attached to the loaded image, and StartLoaded runs it. RunBootManager
 * tries the options in turn until one returns without an error. ConfigureBootManager has to come
 * before InstallBootManager, which reads the flag it sets.
 */
#include "platform/bootmanager/BootManager.h"
#include "platform/firmwarevolume/FirmwareVolume.h"
#include "platform/images/ImageServices.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr UINT64 kBootToFirmwareUi = 0x0000000000000001ULL;

bool gFirmwareUi = false;
constexpr UINT32 kLoadOptionActive = 0x00000001;

// Asks twice: a call with size 0 yields the length through EFI_BUFFER_TOO_SMALL, then the data is
// fetched. A missing or unreadable variable gives an empty vector, so callers test the size before
// they decode.
std::vector<UINT8> ReadGlobal(Platform &P, const char16_t *Name, UINT32 *Attributes = nullptr) {
  UINTN Size = 0;
  CHAR16 *N = const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name));
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  if (P.RuntimeServices.GetVariable(N, &Guid, Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Data(Size);
  if (EFI_ERROR(P.RuntimeServices.GetVariable(N, &Guid, Attributes, &Size, Data.data()))) {
    return {};
  }
  Data.resize(Size);
  return Data;
}

EFI_STATUS WriteGlobal(Platform &P, const char16_t *Name, UINT32 Attributes, UINTN Size,
                       const void *Data) {
  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  return P.RuntimeServices.SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                                       &Guid, Attributes, Size, const_cast<void *>(Data));
}

// An EVT_NOTIFY_SIGNAL event needs a notify function even when, as here, it exists just to signal
// its group.
VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

// Signals each group once with an event of its own, ready-to-boot first.
void SignalReadyToBoot(Platform &P) {
  for (const EFI_GUID *Group :
       {&EFI_EVENT_GROUP_READY_TO_BOOT, &EFI_EVENT_GROUP_AFTER_READY_TO_BOOT}) {
    EFI_EVENT Event = nullptr;
    if (!EFI_ERROR(P.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr,
                                                Group, &Event))) {
      P.BootServices.SignalEvent(Event);
      P.BootServices.CloseEvent(Event);
    }
  }
}

EFI_STATUS StartLoaded(Platform &P, EFI_HANDLE Image) {
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EFI_STATUS Status = P.BootServices.StartImage(Image, &Size, &Data);
  if (Data != nullptr) {
    P.BootServices.FreePool(Data);
  }
  return Status;
}

// The file path list and the optional data of a load option; false when the option is
// malformed or inactive.
bool ActiveOption(const std::vector<UINT8> &Option, std::vector<UINT8> &Path,
                  std::vector<UINT8> &OptionalData) {
  if (Option.size() < 6) {
    return false;
  }
  UINT32 Attributes;
  UINT16 PathLength;
  std::memcpy(&Attributes, Option.data(), 4);
  std::memcpy(&PathLength, Option.data() + 4, 2);
  size_t At = 6;
  while (At + 1 < Option.size() && (Option[At] != 0 || Option[At + 1] != 0)) {
    At += 2;
  }
  // Steps over the description's terminator: for "Hi" At goes from 6 to 10, then to 12, where the
  // path begins. Without a terminator At ends up past the data and the range test below fails.
  At += 2;
  // A path holds at least its 4-byte end node; WithDefaultFile relies on this when it cuts 4 bytes
  // off.
  if ((Attributes & kLoadOptionActive) == 0 || PathLength < 4 || At + PathLength > Option.size()) {
    return false;
  }
  Path.assign(Option.begin() + long(At), Option.begin() + long(At + PathLength));
  OptionalData.assign(Option.begin() + long(At + PathLength), Option.end());
  return true;
}

// Loads the image at Path for booting; an image security refuses is unloaded again.
EFI_STATUS LoadForBoot(Platform &P, const std::vector<UINT8> &Path, EFI_HANDLE &Image) {
  Image = nullptr;
  EFI_STATUS Status = P.BootServices.LoadImage(
      TRUE, PlatformImageHandle(),
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path.data())), nullptr, 0,
      &Image);
  // LoadImage can return this status with the image loaded, so the handle has to be released.
  if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
    P.BootServices.UnloadImage(Image);
    Image = nullptr;
  }
  return Status;
}

// Loads and starts the firmware file Name of the platform's volume; Error says why when it could
// not be loaded.
EFI_STATUS StartFirmwareFile(Platform &P, const EFI_GUID &Name, const char *What,
                             std::string &Error) {
  std::vector<uint8_t> Path = FirmwareFileDevicePath(Name);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Path.empty() ? EFI_NOT_FOUND : LoadForBoot(P, Path, Image);
  if (EFI_ERROR(Status)) {
    Error = std::string("the firmware volume's ") + What + " does not load";
    return Status;
  }
  return StartLoaded(P, Image);
}

// A removable medium's default file after a path that ends at its file system.
std::vector<UINT8> WithDefaultFile(const std::vector<UINT8> &Path) {
  static const char16_t kDefault[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
  std::vector<UINT8> Out(Path.begin(), Path.end() - 4);
  // The name takes 22 characters with its terminator, 44 bytes, so Length is 48 and goes out low
  // byte first as 48, 0.
  UINT16 Length = UINT16(4 + sizeof kDefault);
  Out.insert(Out.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)});
  const auto *Bytes = reinterpret_cast<const UINT8 *>(kDefault);
  Out.insert(Out.end(), Bytes, Bytes + sizeof kDefault);
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

// Boots Boot#### when it is active; false when it could not be started or returned an error.
bool BootOption(Platform &P, UINT16 Number, EFI_STATUS &Status) {
  char16_t Name[9];
  char Ascii[9];
  // Four upper-case hex digits cover a UINT16: 0x1A gives "Boot001A", 8 characters and the
  // terminator, which the loop copies too.
  std::snprintf(Ascii, sizeof Ascii, "Boot%04X", Number);
  for (int I = 0; I < 9; ++I) {
    Name[I] = char16_t(Ascii[I]);
  }
  std::vector<UINT8> Path;
  std::vector<UINT8> OptionalData;
  if (!ActiveOption(ReadGlobal(P, Name), Path, OptionalData)) {
    return false;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Loaded = LoadForBoot(P, Path, Image);
  if (EFI_ERROR(Loaded)) {
    // A path that ends at a file system names a removable medium: its default file.
    EFI_DEVICE_PATH_PROTOCOL *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_HANDLE Fs = nullptr;
    // The order of the tests matters: a security refusal gets no second try, and Rest is read
    // after LocateDevicePath has moved it to the part the file system did not match. A path to a
    // named file leaves a file node there, so it does not fall back.
    if (Loaded == EFI_SECURITY_VIOLATION ||
        EFI_ERROR(
            P.BootServices.LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Rest, &Fs)) ||
        Rest->Type != END_DEVICE_PATH_TYPE ||
        EFI_ERROR(LoadForBoot(P, WithDefaultFile(Path), Image))) {
      return false;
    }
  }
  // The option's optional data is what the image gets as its load options.
  if (!OptionalData.empty()) {
    // Has to happen before the start; OptionalData stays alive until StartLoaded has returned.
    SetImageLoadOptions(Image, OptionalData.data(), uint32_t(OptionalData.size()));
  }
  Status = StartLoaded(P, Image);
  return !EFI_ERROR(Status);
}

} // namespace

bool ConfigureBootManager(const std::string &FirmwareUi, std::string &Error) {
  gFirmwareUi = !FirmwareUi.empty();
  return ConfigureFirmwareVolume(FirmwareUi, Error);
}

void InstallBootManager(Platform &P) {
  if (!gFirmwareUi) {
    return;
  }
  UINT64 Supported = kBootToFirmwareUi;
  // Without the non-volatile attribute the value is lost at a restart, so it has to be written at
  // each start.
  WriteGlobal(P, u"OsIndicationsSupported",
              EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof Supported,
              &Supported);
}

EFI_STATUS RunBootManager(Platform &P, std::string &Error) {
  if (FirmwareVolumeHas(kFormRenderFileGuid)) {
    // Kept apart from Error, because a renderer that fails does not stop the boot.
    std::string RendererError;
    EFI_STATUS Status = StartFirmwareFile(P, kFormRenderFileGuid, "form renderer", RendererError);
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "fwrun: the form renderer did not start (status 0x%llx)\n",
                   static_cast<unsigned long long>(Status));
    }
  }
  UINT32 Attributes = 0;
  std::vector<UINT8> Indications = ReadGlobal(P, u"OsIndications", &Attributes);
  if (Indications.size() == sizeof(UINT64)) {
    UINT64 Value;
    std::memcpy(&Value, Indications.data(), sizeof Value);
    if ((Value & kBootToFirmwareUi) != 0) {
      // The bit is cleared before setup runs, so a restart from inside setup does not lead back to
      // it; other bits stay, 0x5 becoming 0x4. The attributes are those just read, since
      // SetVariable refuses to change them on an existing variable.
      Value &= ~kBootToFirmwareUi;
      WriteGlobal(P, u"OsIndications", Attributes, sizeof Value, &Value);
      return StartFirmwareFile(P, kSetupFileGuid, "setup application", Error);
    }
  }
  SignalReadyToBoot(P);
  EFI_STATUS Status = EFI_NOT_FOUND;
  std::vector<UINT8> Next = ReadGlobal(P, u"BootNext", &Attributes);
  if (Next.size() == sizeof(UINT16)) {
    // Taken once: removed before it boots, so a failing option does not come back.
    UINT8 None = 0;
    // Size 0 deletes the variable.
    WriteGlobal(P, u"BootNext", Attributes, 0, &None);
    UINT16 Number;
    std::memcpy(&Number, Next.data(), sizeof Number);
    if (BootOption(P, Number, Status)) {
      return Status;
    }
  }
  std::vector<UINT8> Order = ReadGlobal(P, u"BootOrder");
  // An odd last byte is ignored: 5 bytes give the options at 0 and 2. An option that failed as
  // BootNext is tried again if it is listed here.
  for (size_t At = 0; At + 1 < Order.size(); At += 2) {
    UINT16 Number;
    std::memcpy(&Number, Order.data() + At, sizeof Number);
    if (BootOption(P, Number, Status)) {
      return Status;
    }
  }
  return StartFirmwareFile(P, kSetupFileGuid, "setup application", Error);
}

} // namespace platform
