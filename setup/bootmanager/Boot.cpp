// Booting one load option: "BootCurrent" names it while it runs, ready-to-boot is signalled
// (except for the setup application itself), unhealthy drivers get their repair, the memory
// type information is adjusted for the next boot, and the image is found along the expansions
// of the option's path, checked to be a loadable UEFI application, loaded through LoadImage and
// started under a five-minute watchdog. Progress and failures are reported as status codes.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "pi/Hob.h"
#include "pi/LogoPlacement.h"
#include "pi/StatusCode.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Build settings.
constexpr EFI_STATUS_CODE_VALUE kOsLoaderLoadProgressCode = 0x03058000;
constexpr EFI_STATUS_CODE_VALUE kOsLoaderStartProgressCode = 0x03058001;
constexpr EFI_STATUS_CODE_VALUE kVariableWriteErrorCode = 0x03058002;
// While FALSE, changed page counts simply wait for the next ordinary boot; TRUE would add a warm
// reset right after they are written.
constexpr BOOLEAN kResetOnMemoryTypeChange = FALSE;

constexpr EFI_STATUS_CODE_VALUE kReadyToBootEvent = 0x03051001;
// Combined with the software class in ReportBootFailure: 0x03050000 | 0x1002 gives 0x03051002 for
// a failed load, and 0x1003 likewise for a failed start.
constexpr UINT32 kLoadError = 0x1002;
constexpr UINT32 kStartError = 0x1003;
constexpr EFI_STATUS_CODE_TYPE kErrorMinor = 0x40000000;
// The category bits of a load option's attributes; zero there means an ordinary boot option.
constexpr UINT32 kCategoryMask = 0x00001F00;
constexpr UINT32 kEndOfMemoryTypes = 16;
constexpr UINTN kWatchdogSeconds = 300;

constexpr UINT16 kPeMagicMz = 0x5A4D;
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kSubsystemApplication = 10;
constexpr UINT16 kSubsystemBootDriver = 11;
constexpr UINT16 kSubsystemRuntimeDriver = 12;

#pragma pack(push, 1)
// Packed, because the natural alignment of the 64-bit Status would put four bytes of padding after
// Reserved and make the record 16 bytes long instead of 12.
struct BootFailureData {
  UINT32 Reserved;
  UINT64 Status;
};
#pragma pack(pop)
static_assert(sizeof(BootFailureData) == 12);

// Fixed head of the failure report. The variable's name follows at byte 48 and its data directly
// after the name, so a reader finds both from the two sizes.
struct VariableWriteFailureRecord {
  EFI_GUID VendorGuid;
  UINT64 NameSize;
  UINT64 DataSize;
  UINT64 Status;
  UINT32 Attributes;
  UINT32 Padding;
};
static_assert(sizeof(VariableWriteFailureRecord) == 48);

EFI_GUID gGlobalVariable = EFI_GLOBAL_VARIABLE;
EFI_GUID gMemoryTypeInformation = kMemoryTypeInformationGuid;

// Puts the value together from single bytes, low one first, so the address need not be even.
UINT16 Read16(const UINT8 *Bytes) {
  return UINT16(Bytes[0] | (Bytes[1] << 8));
}

VOID ReportProgress(EFI_STATUS_CODE_VALUE Value) {
  if (CheckProgressCodeReportingOn()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, Value);
  }
}

// A previous page count moved towards what this boot used.
UINT32 NextPageCount(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings) {
  UINT32 Next = Previous;
  // With 100 pages used now, a previous 160 exceeds 150 and drops to 125, but only under default
  // settings; otherwise it stays. A previous 80 rises to 125, and a previous 120 stays in either
  // case.
  if (Previous > Current + Current / 2) {
    Next = DefaultSettings ? Current + Current / 4 : Previous;
  } else if (Previous < Current) {
    Next = Current + Current / 4;
  }
  // Small non-zero counts are raised to 4, while zero stays zero. A type that went from 0 to 2
  // pages gives 2 + 0 = 2, and so 4.
  return Next >= 1 && Next <= 3 ? 4 : Next;
}

// Takes over RamDiskPath: the RAM disk is unregistered first, since the path names it, and then
// the path itself is released. Null means there was no RAM disk.
VOID DestroyRamDiskOf(const EFI_DEVICE_PATH_PROTOCOL *RamDiskPath) {
  if (RamDiskPath != nullptr) {
    DestroyRamDisk(RamDiskPath);
    ReleasePool(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(RamDiskPath));
  }
}

} // namespace

BOOLEAN IsLoadableImage(UINT32 Kind, const VOID *Buffer, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  // 0x40 bytes are needed because the 32-bit offset of the PE header sits at 0x3C.
  if (Bytes == nullptr || Size < 0x40 || Read16(Bytes) != kPeMagicMz) {
    return FALSE;
  }
  const UINT32 PeOffset = LoadUnaligned32(Bytes + 0x3C);
  // The first test keeps Size - PeOffset from wrapping below zero. The 0x108 bytes then required
  // cover the later reads at 0x18 and 0x5C; an offset of 0x80 in a 0x200-byte file leaves 0x180
  // and passes.
  if (PeOffset >= Size || Size - PeOffset < 0x108 ||
      LoadUnaligned32(Bytes + PeOffset) != kPeSignature) {
    return FALSE;
  }
  // The optional header follows the 4-byte signature and the 20-byte file header, hence 0x18. Its
  // magic is 0x10B for PE32 and 0x20B for PE32+.
  const UINT16 Magic = Read16(Bytes + PeOffset + 0x18);
  if (Magic != 0x10B && Magic != 0x20B) {
    return FALSE;
  }
  if (Kind == kAnyImageKind) {
    return TRUE;
  }
  // Subsystem lies 0x44 into the optional header in both formats, so one offset, 0x18 + 0x44 =
  // 0x5C, serves them both.
  const UINT16 Subsystem = Read16(Bytes + PeOffset + 0x5C);
  if (Subsystem == kSubsystemBootDriver || Subsystem == kSubsystemRuntimeDriver) {
    return Kind == LoadOptionKindDriver;
  }
  return Subsystem == kSubsystemApplication && Kind >= LoadOptionKindSysPrep &&
         Kind <= LoadOptionKindPlatformRecovery;
}

VOID ReportBootFailure(UINT32 Operation, EFI_STATUS Status) {
  if (!CheckErrorCodeReportingOn()) {
    return;
  }
  BootFailureData Data = {0, UINT64(Status)};
  ReportStatusCodeWithData(EFI_ERROR_CODE | kErrorMinor, EFI_SOFTWARE_DXE_BS_DRIVER | Operation, 0,
                           nullptr, nullptr, &Data, sizeof Data);
}

// Returns the status of SetVariable itself in every case; a report that is switched off or finds
// no memory does not change what the caller sees.
EFI_STATUS SetVariableAndReportFailure(const CHAR16 *Name, const EFI_GUID *VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  EFI_STATUS Status = ModuleRuntimeServices->SetVariable(
      const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(VendorGuid), Attributes, DataSize,
      const_cast<VOID *>(Data));
  if (!EFI_ERROR(Status) || !CheckErrorCodeReportingOn()) {
    return Status;
  }
  const UINTN NameSize = MeasureWideString(Name);
  const UINTN Size = sizeof(VariableWriteFailureRecord) + NameSize + DataSize;
  // Zeroed, so Padding has a defined value, and so does the data area when DataSize is given with
  // a null Data.
  PoolPointer<UINT8> Record(ObtainZeroedPool(Size));
  if (!Record) {
    return Status;
  }
  auto *Header = reinterpret_cast<VariableWriteFailureRecord *>(Record.Get());
  AssignGuid(&Header->VendorGuid, VendorGuid);
  Header->NameSize = NameSize;
  Header->DataSize = DataSize;
  Header->Status = UINT64(Status);
  Header->Attributes = Attributes;
  MoveBytes(Record.Get() + sizeof *Header, Name, NameSize);
  if (DataSize != 0 && Data != nullptr) {
    MoveBytes(Record.Get() + sizeof *Header + NameSize, Data, DataSize);
  }
  ReportStatusCodeWithData(EFI_ERROR_CODE, kVariableWriteErrorCode, 0, nullptr,
                           &kVariableWriteFailureDataGuid, Record.Get(), Size);
  return Status;
}

VOID UpdateMemoryTypeInformation(BOOLEAN BootCategory) {
  const UINT32 BootMode = ReadBootModeFromHob();
  // A recovery boot leaves the stored counts alone.
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  const BOOLEAN DefaultSettings = BootMode == BOOT_WITH_DEFAULT_SETTINGS;
  BOOLEAN VariableExists = FALSE;
  // Under default settings VariableExists stays FALSE, which forces the write below even if no
  // count changed.
  if (!DefaultSettings) {
    // A probe with no buffer: an existing variable answers EFI_BUFFER_TOO_SMALL, and its contents
    // are not needed here.
    UINTN Size = 0;
    VariableExists = ModuleRuntimeServices->GetVariable(
                         const_cast<CHAR16 *>(u"MemoryTypeInformation"), &gMemoryTypeInformation,
                         nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  VOID *Table = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&gMemoryTypeInformation, &Table)) || Table == nullptr) {
    return;
  }
  const auto *Current = static_cast<const MemoryTypePages *>(Table);
  const auto *Hob =
      static_cast<const EFI_HOB_GUID_TYPE *>(SeekFirstGuidHob(&gMemoryTypeInformation));
  if (Hob == nullptr) {
    return;
  }
  // HobLength counts the HOB's header and GUID as well; what is left is the table. A length of 88
  // less 24 gives 64 bytes, or eight entries.
  const UINTN DataSize = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  // The new counts are worked out in a pool copy, which leaves the HOB as it was and has the right
  // layout to be written as the variable.
  PoolPointer<MemoryTypePages> Previous(DuplicateIntoPool(DataSize, Hob + 1));
  if (!Previous) {
    return;
  }
  const UINTN Entries = DataSize / sizeof(MemoryTypePages);
  BOOLEAN Changed = FALSE;
  for (UINTN I = 0; I < Entries && Previous[I].MemoryType != kEndOfMemoryTypes; ++I) {
    const MemoryTypePages *Used = Current;
    // This search has no count to stop it and relies on the table's closing type 16 entry. The
    // outer loop is bounded by Entries as well.
    while (Used->MemoryType != kEndOfMemoryTypes && Used->MemoryType != Previous[I].MemoryType) {
      ++Used;
    }
    if (Used->MemoryType == kEndOfMemoryTypes) {
      // A type this boot's table does not list keeps its previous count.
      continue;
    }
    UINT32 Next = NextPageCount(Previous[I].NumberOfPages, Used->NumberOfPages, DefaultSettings);
    if (Next != Previous[I].NumberOfPages) {
      Previous[I].NumberOfPages = Next;
      Changed = TRUE;
    }
  }
  if (!VariableExists || Changed) {
    EFI_STATUS Status = SetVariableAndReportFailure(
        u"MemoryTypeInformation", &gMemoryTypeInformation,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, DataSize, Previous.Get());
    if (!EFI_ERROR(Status) && Changed && BootCategory && kResetOnMemoryTypeChange) {
      ModuleRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
  }
}

// Walks the candidate paths until one yields a file that can be read and suits Kind. *FullPath is
// input as well as output: the search goes on after the path it holds, and null starts with the
// first candidate.
VOID *LoadBootImageBytes(UINT32 Kind, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                         EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize) {
  EFI_DEVICE_PATH_PROTOCOL *CallersPrevious = *FullPath;
  EFI_DEVICE_PATH_PROTOCOL *Previous = CallersPrevious;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Next = GetNextPossibleFullPath(FilePath, Previous);
    // A candidate can only be released once its successor has been found, because
    // GetNextPossibleFullPath uses it to find its place. The path the caller passed in stays the
    // caller's to release.
    if (Previous != CallersPrevious) {
      ReleasePool(Previous);
    }
    if (Next == nullptr) {
      *FileSize = 0;
      *FullPath = nullptr;
      return nullptr;
    }
    UINT32 Authentication = 0;
    VOID *Buffer = ReadFileByDevicePath(TRUE, Next, FileSize, &Authentication);
    if (Buffer != nullptr && IsLoadableImage(Kind, Buffer, *FileSize)) {
      *FullPath = Next;
      return Buffer;
    }
    // A candidate left behind gives up its RAM disk, whether it could be read or not.
    DestroyRamDiskOf(GetRamDiskPathOfLoadFile(Next));
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
    }
    Previous = Next;
  }
}

VOID BootLoadOption(LoadOptionRecord *Option) {
  if (Option == nullptr) {
    return;
  }
  if (Option->FilePath == nullptr || Option->Kind != LoadOptionKindBoot) {
    Option->BootStatus = EFI_INVALID_PARAMETER;
    return;
  }
  UINTN Number = FindBootOptionNumber(Option);
  if (Number == kLoadOptionNumberUnassigned) {
    // Written once under a free number, so that "BootCurrent" names a readable option; the
    // order is left as it is.
    EFI_STATUS Status = FindFreeOptionNumber(LoadOptionKindBoot, &Number);
    if (!EFI_ERROR(Status)) {
      // The free number is lent to the record for the write alone. Restoring the old one
      // afterwards leaves the caller's option unassigned, as it came.
      const UINT64 Own = Option->Number;
      Option->Number = Number;
      Status = WriteLoadOption(Option);
      Option->Number = Own;
    }
    if (EFI_ERROR(Status)) {
      Option->BootStatus = Status;
      return;
    }
  }
  // "BootCurrent" holds a 16-bit number. It is written without the non-volatile attribute, so it
  // does not outlast a reset.
  const UINT16 Current = UINT16(Number);
  SetVariableAndReportFailure(u"BootCurrent", &gGlobalVariable,
                              EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              sizeof Current, &Current);
  if (!IsSetupApplicationPath(Option->FilePath)) {
    SignalReadyToBootGroups();
    ReportProgress(kReadyToBootEvent);
    RepairUnhealthyDrivers(0);
  }
  UpdateMemoryTypeInformation((Option->Attributes & kCategoryMask) == 0);

  EFI_HANDLE Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RamDiskPath = nullptr;
  const BOOLEAN Legacy = GetNodeType(Option->FilePath) == BBS_DEVICE_PATH;
  if (!Legacy) {
    // Connected first, so that the expansion can find the device's handles. The status is not
    // needed: whether an image turns up below decides the outcome.
    ConnectDevicePath(Option->FilePath, nullptr);
    EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
    UINTN Size = 0;
    VOID *Buffer = LoadBootImageBytes(LoadOptionKindBoot, Option->FilePath, &FullPath, &Size);
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (Buffer != nullptr) {
      // Must be taken before FullPath is released below. The copy is kept until the image has
      // returned, to tell which RAM disk to remove.
      RamDiskPath = GetRamDiskPathOfLoadFile(FullPath);
      ReportProgress(kOsLoaderLoadProgressCode);
      // The image is loaded from Buffer, with FullPath recording where it came from. LoadImage
      // places its own copy in memory, so the buffer can go right afterwards.
      Status =
          ModuleBootServices->LoadImage(TRUE, ModuleImageHandle, FullPath, Buffer, Size, &Image);
      ReleasePool(Buffer);
    }
    if (FullPath != nullptr) {
      ReleasePool(FullPath);
    }
    // Also reached when no candidate was loadable: Status is then still EFI_NOT_FOUND, and Image
    // and RamDiskPath are null.
    if (EFI_ERROR(Status)) {
      // An image refused by security is never started, only unloaded.
      if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
        ModuleBootServices->UnloadImage(Image);
      }
      DestroyRamDiskOf(RamDiskPath);
      ReportBootFailure(kLoadError, Status);
      Option->BootStatus = Status;
      return;
    }
  } else {
    // No legacy boot in this system, whatever the BIOS boot specification node's subtype.
    Option->BootStatus = EFI_UNSUPPORTED;
    return;
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                    reinterpret_cast<VOID **>(&Loaded)))) {
    // The optional data of an enumerated option is only the tag that marks it, so it is not passed
    // to the image as its load options.
    if (!IsEnumeratedBootOption(Option)) {
      Loaded->LoadOptions = Option->OptionalData;
      Loaded->LoadOptionsSize = Option->OptionalDataSize;
    }
    // A null parent is how UEFI marks an image loaded directly by the firmware's boot manager.
    Loaded->ParentHandle = nullptr;
  }
  // Armed only now, so the time spent finding and loading the image does not count. An operating
  // system that takes over ends the timer through ExitBootServices; an image that returns has it
  // cleared below.
  ModuleBootServices->SetWatchdogTimer(kWatchdogSeconds, 0, 0, nullptr);
  ReportProgress(kOsLoaderStartProgressCode);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  EFI_STATUS Status = ModuleBootServices->StartImage(Image, &ExitDataSize, &ExitData);
  Option->BootStatus = Status;
  // StartImage allocates the exit data from pool for its caller, so ownership passes to Option
  // here.
  Option->ExitData = ExitData;
  Option->ExitDataSize = ExitDataSize;
  // Only after StartImage has returned, since the running image may still read from the RAM disk.
  DestroyRamDiskOf(RamDiskPath);
  if (EFI_ERROR(Status)) {
    ReportBootFailure(kStartError, Status);
  }
  ModuleBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  LOGO_PLACEMENT_PROTOCOL *Logo = nullptr;
  if (!EFI_ERROR(
          ModuleBootServices->LocateProtocol(const_cast<EFI_GUID *>(&LOGO_PLACEMENT_PROTOCOL_GUID),
                                             nullptr, reinterpret_cast<VOID **>(&Logo))) &&
      Logo != nullptr) {
    Logo->ReportLogoArea(Logo, nullptr, 0, 0, 0, 0);
  }
  // A size of zero deletes the variable. SetVariable is called directly here, so a failure is not
  // reported as a status code.
  ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &gGlobalVariable, 0, 0,
                                     nullptr);
}
