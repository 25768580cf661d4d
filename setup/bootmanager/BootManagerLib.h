// The boot manager library: load option variables and their order, device connection and the
// console variables, boot option descriptions, the expansion of a boot option's device path into
// full paths, booting one option and keeping the enumerated options in step with the devices.
#pragma once

#include "commonlib/loadoption/LoadOption.h"
#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

// ---- Load option variables -------------------------------------------------------------------

// Index returned by FindLoadOptionInArray when nothing matches.
inline constexpr UINTN kLoadOptionNotFound = ~UINTN(0);

using VariableVisitor = VOID (*)(const CHAR16 *Name, const EFI_GUID *VendorGuid, VOID *Context);

// Calls Callback for every variable GetNextVariableName lists, in its order.
VOID ForEachVariable(VariableVisitor Callback, VOID *Context);

// The lowest option number of Kind that is in neither its order variable nor "BootNext" (Boot
// options only) and whose option variable does not exist. EFI_OUT_OF_RESOURCES when all 65,536
// are taken; EFI_INVALID_PARAMETER for a kind above 3.
EFI_STATUS FindFreeOptionNumber(UINT32 Kind, UINTN *Number);

// Puts Number at Position (at the end when Position is past it) of the order variable OrderName.
// EFI_ALREADY_STARTED, with nothing written, when Number is there already.
EFI_STATUS InsertOptionNumber(const CHAR16 *OrderName, UINTN Number, UINTN Position);

// The index of the first entry of Array with Key's kind, attributes, description, device path
// (over Key's path size) and optional data; kLoadOptionNotFound when none.
UINTN FindLoadOptionInArray(const LoadOptionRecord *Key, const LoadOptionRecord *Array,
                            UINTN Count);

// Takes Number out of Kind's order variable and deletes its option variable (whose status is
// the result). EFI_INVALID_PARAMETER for a kind above 3 or a number above 0xFFFF.
EFI_STATUS DeleteLoadOption(UINTN Number, UINT32 Kind);

// Stores Option (a Driver, SysPrep or Boot option) as a variable and puts its number at Position
// of the order (any Position at or past the end appends). An unassigned number is replaced by a
// free one in the record. When the option variable cannot be written the number leaves the
// order again.
EFI_STATUS StoreNewLoadOption(LoadOptionRecord *Option, UINTN Position);

// Every readable option of Kind as a pool array (FreeLoadOptionArray releases it): in order of
// the order variable for Driver, SysPrep and Boot, by number for PlatformRecovery. An option
// listed in the order whose variable is missing or malformed is deleted from the order; one that
// cannot be read for want of memory is only skipped. NULL with *Count 0 when there is none.
LoadOptionRecord *GetLoadOptionsOfKind(UINTN *Count, UINT32 Kind);

// Releases every entry and the array. EFI_NOT_FOUND for a NULL array.
EFI_STATUS FreeLoadOptionArray(LoadOptionRecord *Array, UINTN Count);

// What CollectPlatformRecoveryOption gathers into.
struct PlatformRecoveryCollection {
  UINT32 Kind;
  const EFI_GUID *VendorGuid;
  LoadOptionRecord *Options;
  UINTN Count;
};

// ForEachVariable callback: adds a readable PlatformRecovery#### of the context's vendor to its
// array, kept in option number order.
VOID CollectPlatformRecoveryOption(const CHAR16 *Name, const EFI_GUID *VendorGuid, VOID *Context);

// The order variable name of Kind; NULL for PlatformRecovery and any other kind.
const CHAR16 *OrderVariableName(UINT32 Kind);

// Writes "<prefix of Kind><Number as four upper-case hex digits>" into Name (21 characters).
VOID FormatOptionVariableName(CHAR16 Name[21], UINT32 Kind, UINTN Number);

// ---- Device connection and console variables -------------------------------------------------

enum ConsoleType : UINTN {
  ConsoleTypeConIn = 0,
  ConsoleTypeConOut = 1,
  ConsoleTypeErrOut = 2,
  ConsoleTypeConInDev = 3,
  ConsoleTypeConOutDev = 4,
  ConsoleTypeErrOutDev = 5,
};
inline constexpr UINTN kConsoleTypeCount = 6;

// ConnectAllConsoles, ConnectEveryController, then ConnectAllConsoles again.
VOID ConnectAllControllers();

// Connects every handle recursively, again after each successful DXE dispatch.
VOID ConnectEveryController();

// Connects the controllers along DevicePath, one handle further each pass; *MatchingHandle (when
// given) receives the last handle connected. At TPL_APPLICATION a pass that makes no progress
// lets the DXE dispatcher run; above it that ends with EFI_NOT_FOUND.
EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             EFI_HANDLE *MatchingHandle);

// Connects every USB host controller (PCI class 0C 03) with a path that starts with a USB class
// or USB WWID node. EFI_SUCCESS when one of them connected.
EFI_STATUS ConnectUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// A new pool multi-instance path of MultiPath's instances that do not match Instance over the
// shorter of the two (so a prefix either way matches); NULL when all match. MultiPath itself for
// a NULL Instance.
EFI_DEVICE_PATH_PROTOCOL *RemovePathInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                                             const EFI_DEVICE_PATH_PROTOCOL *Instance);

// TRUE when MultiPath has an instance byte-equal to Instance (end node included).
BOOLEAN IsPathInstancePresent(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                              const EFI_DEVICE_PATH_PROTOCOL *Instance);

// Removes RemovePath's matches from the console variable of ConsoleType and appends AddPath as
// its last instance (unless it is there already); an empty result deletes the variable.
EFI_STATUS UpdateConsoleVariable(UINTN ConsoleType, const EFI_DEVICE_PATH_PROTOCOL *AddPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemovePath);

// Connects every instance of "ConIn", "ConOut" or "ErrOut"; an instance that does not connect
// (USB short forms excepted) leaves the variable. EFI_SUCCESS when one connected, EFI_NOT_FOUND
// when none did, EFI_UNSUPPORTED without the variable.
EFI_STATUS ConnectConsoleVariable(UINTN ConsoleType);

// Replaces a console handle and interface of the system table that is missing or stale by the
// first instance of VariableName that carries ProtocolGuid. TRUE when they were replaced.
BOOLEAN RepairSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ProtocolGuid,
                                 EFI_HANDLE *ConsoleHandle, VOID **Interface);

// Connects the three console variables and repairs the system table's consoles (its CRC
// recomputed when one changed). EFI_DEVICE_ERROR when no console variable connected.
EFI_STATUS ConnectAllConsoles();

// ---- Boot option descriptions ----------------------------------------------------------------

using DescriptionBuilder = CHAR16 *(*)(EFI_HANDLE Handle);

// "UEFI " and the text of the first builder (USB device, disk information, network boot,
// load-file producer, NVMe namespace, device type) that describes Handle; a pool string, NULL
// when memory runs out.
CHAR16 *BuildBootOptionDescription(EFI_HANDLE Handle);

// The builders, each a pool text or NULL when it does not describe the handle.
CHAR16 *DescribeUsbDevice(EFI_HANDLE Handle);
CHAR16 *DescribeDiskInfo(EFI_HANDLE Handle);
CHAR16 *DescribeNetworkBoot(EFI_HANDLE Handle);
CHAR16 *DescribeLoadFileProducer(EFI_HANDLE Handle);
CHAR16 *DescribeNvmeDevice(EFI_HANDLE Handle);
CHAR16 *DescribeByDeviceType(EFI_HANDLE Handle);

// Numbers the later options whose descriptions equal an earlier one's: "TEXT 2", "TEXT 3", ...
VOID MakeDescriptionsUnique(LoadOptionRecord *Options, UINTN Count);

// In place: drops leading blanks and makes every run of blanks one blank.
VOID CollapseBlanks(CHAR16 *Text);

// ---- Enumerated boot options -----------------------------------------------------------------

// The optional data of an option created by enumeration (its whole optional data).
inline constexpr EFI_GUID kEnumeratedBootOptionTag = {
    0x8108ac4e, 0x9f11, 0x4d59, {0x85, 0x0e, 0xe2, 0x1a, 0x52, 0x2c, 0x59, 0xb2}};

// The platform's optional boot option refresh override: it may replace the enumerated options.
inline constexpr EFI_GUID kBootOptionRefreshOverrideGuid = {
    0xaa17add4, 0x756c, 0x460d, {0x94, 0xb8, 0x43, 0x88, 0xd7, 0xfb, 0x3e, 0x59}};
struct BOOT_OPTION_REFRESH_OVERRIDE_PROTOCOL {
  // New pool array in *NewOptions (the caller frees it with FreeLoadOptionArray).
  EFI_STATUS(EFIAPI *AdjustBootOptions)
  (const LoadOptionRecord *Options, UINTN Count, LoadOptionRecord **NewOptions, UINTN *NewCount);
};

// The setup application's own file GUID (its firmware-file node names it).
inline constexpr EFI_GUID kSetupApplicationFileGuid = {
    0x462caa21, 0x7614, 0x4503, {0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31}};

// TRUE when the optional data is exactly the enumerated boot option tag.
BOOLEAN IsEnumeratedBootOption(const LoadOptionRecord *Option);

// TRUE when DevicePath is the setup application's file in a firmware volume.
BOOLEAN IsSetupApplicationPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// The number of the stored Boot#### equal to Option (its own number first), or
// kLoadOptionNumberUnassigned.
UINTN FindBootOptionNumber(const LoadOptionRecord *Option);

// A candidate option (unassigned number, active, "UEFI ..." description, no optional data) for
// every whole block device (removable ones first; partitions and empty removable drives left
// out), every file system without block I/O and every load-file producer but the setup
// application, descriptions made unique. A pool array (FreeLoadOptionArray releases it).
LoadOptionRecord *EnumerateBootOptions(UINTN *Count);

// Deletes the enumerated Boot#### options whose device is gone and appends to "BootOrder" an
// option for each new device; options made by people are never touched.
VOID RefreshEnumeratedBootOptions();

// ---- Boot option device path expansion -------------------------------------------------------

// The next full path after Previous (the first one when Previous is NULL) that may hold the
// image FilePath names: the removable-media file of a device, a hard-drive short form's
// partition, a bare file path on each file system, a URI on each load-file producer, a USB
// device by class or serial number, a firmware-volume file or a load-file producer. A pool path
// (the caller releases it, and destroys the RAM disk a candidate holds); NULL when none is left.
EFI_DEVICE_PATH_PROTOCOL *GetNextPossibleFullPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Previous);

EFI_DEVICE_PATH_PROTOCOL *ExpandMediaPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          const EFI_DEVICE_PATH_PROTOCOL *Previous);
EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFI_DEVICE_PATH_PROTOCOL *ExpandFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *Previous);
EFI_DEVICE_PATH_PROTOCOL *ExpandUriPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL *Previous);
EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
// The full path for one load-file producer: its own path for an image, or the removable-media
// file of the RAM disk it registers for a disk image (EFI_WARN_FILE_SYSTEM).
EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFileHandle(EFI_HANDLE LoadFileHandle,
                                               const EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFI_DEVICE_PATH_PROTOCOL *ExpandUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *Previous,
                                                 const EFI_DEVICE_PATH_PROTOCOL *UsbNode);
EFI_DEVICE_PATH_PROTOCOL *ExpandFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);

// A pool copy of FullPath up to its RAM disk node when the part after its load-file producer
// starts with one; NULL otherwise.
EFI_DEVICE_PATH_PROTOCOL *GetRamDiskPathOfLoadFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath);
// Unregisters the RAM disk RamDiskPath names and frees its pages.
VOID DestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskPath);

BOOLEAN MatchHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           const EFI_DEVICE_PATH_PROTOCOL *HardDriveNode);
BOOLEAN MatchPartialLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *ProducerPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *FilePath);
struct EFI_USB_IO_PROTOCOL;
BOOLEAN MatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN MatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node);
// The USB I/O handles under the first PrefixSize bytes of FilePath that match the USB node
// there; a pool array, NULL with *Count 0 when none.
EFI_HANDLE *FindMatchingUsbIo(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN PrefixSize,
                              UINTN *Count);
// Instance first in *MultiPath (moved there when present), at most 12 instances kept.
VOID PutPathInstanceFirst(EFI_DEVICE_PATH_PROTOCOL **MultiPath,
                          const EFI_DEVICE_PATH_PROTOCOL *Instance);

inline constexpr EFI_GUID kHardDrivePathCacheGuid = {
    0xfab7e9e1, 0x39dd, 0x4f2b, {0x84, 0x08, 0xe2, 0x0e, 0x90, 0x6c, 0xb6, 0xde}};

// ---- Booting a load option -------------------------------------------------------------------

inline constexpr EFI_GUID kMemoryTypeInformationGuid = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
inline constexpr EFI_GUID kVariableWriteFailureDataGuid = {
    0xf6ee6dbb, 0xd67f, 0x4ea0, {0x8b, 0x96, 0x6a, 0x71, 0xb1, 0x9d, 0x84, 0xad}};

// One entry of the memory type information table, which ends with type 16.
struct MemoryTypePages {
  UINT32 MemoryType;
  UINT32 NumberOfPages;
};
static_assert(sizeof(MemoryTypePages) == 8);

// Kind that accepts every UEFI image in IsLoadableImage.
inline constexpr UINT32 kAnyImageKind = 4;

// Boots Option: "BootCurrent" set for the time it runs, ready-to-boot signalled (not for setup
// itself), the image found along the expansions of its path, checked, loaded and started under
// a five-minute watchdog. The result is in Option->BootStatus (and its exit data).
VOID BootLoadOption(LoadOptionRecord *Option);

// The first loadable image along the expansions of FilePath, as a pool buffer; *FullPath
// receives the path it came from (the caller releases it and any RAM disk it holds).
VOID *LoadBootImageBytes(UINT32 Kind, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                         EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize);

// TRUE when Buffer is a PE32/PE32+ image whose subsystem suits Kind (drivers for Driver
// options, applications for the others; kAnyImageKind takes both).
BOOLEAN IsLoadableImage(UINT32 Kind, const VOID *Buffer, UINTN Size);

// The error status code 0x03050000 | Operation with the failure status as its data.
VOID ReportBootFailure(UINT32 Operation, EFI_STATUS Status);

// SetVariable; a failure is reported as the variable write error status code.
EFI_STATUS SetVariableAndReportFailure(const CHAR16 *Name, const EFI_GUID *VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const VOID *Data);

// Adjusts "MemoryTypeInformation" for the next boot from the pages this boot used.
VOID UpdateMemoryTypeInformation(BOOLEAN BootCategory);

// Lets unhealthy drivers be repaired before a boot (DriverHealth.h).
VOID RepairUnhealthyDrivers(UINTN Depth);
