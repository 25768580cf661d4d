// The PEI services table, PPI and notify descriptors, and the SEC phase's hand-off to the PEI
// Foundation.
#pragma once

#include "pi/Hob.h"
#include "pi/PeimEntry.h"
#include "uefi/SystemTable.h"

// Defines what a PEI module can call and what the PEI Foundation receives at its start. SEC fills
// the hand-off structure and calls the Foundation, which gives modules a pointer to a pointer to
// the services table. Modules cooperate through PPIs: one installs a descriptor list, others
// locate the interface by GUID or register a notification for it. Modules begin in temporary RAM,
// and InstallPeiMemory announces the permanent memory to which the Foundation then moves. The
// table's slot order is a binary contract, fixed by its size assertion.
inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550; // "PEI SERV"
// Major revision 1 in the upper half and minor 0x50, which is 80, in the lower half.
inline constexpr UINT32 PEI_SERVICES_REVISION = 0x00010050;

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
// Callback notifications run as soon as the PPI is installed, inside the installer's call;
// dispatch notifications wait until control returns to the dispatcher.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Marks the last real entry instead of adding an empty one. A list with a single PPI has Flags
// 0x80000010; without this bit the Foundation would read past the array.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// The Foundation keeps pointers to installed descriptors instead of copying them, so a descriptor,
// its GUID and its interface must outlive the installing function; do not build them on the stack.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  VOID *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);

// Breaks a cycle: the notify function type takes a pointer to this descriptor, and the descriptor
// holds a member of that function type.
struct EFI_PEI_NOTIFY_DESCRIPTOR;
using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI *)(
    EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
// Has the same size and field order as a PPI descriptor, with a function in place of the interface
// pointer. The notify bits in Flags tell the two kinds apart.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

using EFI_PEI_FV_HANDLE = VOID *;
using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;
struct EFI_STATUS_CODE_DATA;
// Declared without a body because the signatures below need pointers to them and no more. The
// definitions are in pi/FirmwareVolumePpis.h, which includes this header, so including it here
// would be circular.
struct EFI_FV_FILE_INFO;
struct EFI_FV_FILE_INFO2;
struct EFI_FV_INFO;

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                   const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                   const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_GUID *Guid, UINTN Instance,
                                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                   EFI_BOOT_MODE *BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                   EFI_BOOT_MODE BootMode);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                  VOID **HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                                UINT16 Length, VOID **Hob);
using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                           UINTN Instance,
                                                           EFI_PEI_FV_HANDLE *VolumeHandle);
using EFI_PEI_FFS_FIND_NEXT_FILE2 = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                         UINT8 SearchType,
                                                         EFI_PEI_FV_HANDLE VolumeHandle,
                                                         EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA2 = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                            UINT8 SectionType,
                                                            EFI_PEI_FILE_HANDLE FileHandle,
                                                            VOID **SectionData);
using EFI_PEI_INSTALL_PEI_MEMORY = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                        UINT64 MemoryLength);
using EFI_PEI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                    EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                    EFI_PHYSICAL_ADDRESS *Memory);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                   VOID **Buffer);
using EFI_PEI_COPY_MEM = VOID(EFIAPI *)(VOID *Destination, VOID *Source, UINTN Length);
using EFI_PEI_SET_MEM = VOID(EFIAPI *)(VOID *Buffer, UINTN Size, UINT8 Value);
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type,
                                                        EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, const EFI_GUID *CallerId,
                                                        const EFI_STATUS_CODE_DATA *Data);
using EFI_PEI_RESET_SYSTEM = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices);
using EFI_PEI_FFS_FIND_BY_NAME = EFI_STATUS(EFIAPI *)(const EFI_GUID *FileName,
                                                      EFI_PEI_FV_HANDLE VolumeHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_GET_FILE_INFO = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO *FileInfo);
using EFI_PEI_FFS_GET_VOLUME_INFO = EFI_STATUS(EFIAPI *)(EFI_PEI_FV_HANDLE VolumeHandle,
                                                         EFI_FV_INFO *VolumeInfo);
using EFI_PEI_REGISTER_FOR_SHADOW = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA3 = EFI_STATUS(EFIAPI *)(
    const EFI_PEI_SERVICES **PeiServices, UINT8 SectionType, UINTN SectionInstance,
    EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);
using EFI_PEI_FFS_GET_FILE_INFO2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                        EFI_FV_FILE_INFO2 *FileInfo);
using EFI_PEI_RESET2_SYSTEM = VOID(EFIAPI *)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                             UINTN DataSize, VOID *ResetData);
using EFI_PEI_FREE_PAGES = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

// 24 header bytes and 28 pointer-sized slots give 24 + 28 * 8 = 248 = 0xF8. Inserting, removing or
// reordering a slot would make modules call the wrong service.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  // Replaces one installed descriptor with another. OldPpi must be the descriptor that was
  // installed, since it identifies the database entry.
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  // Instance counts from 0 among PPIs with the same GUID, so a loop raises it until EFI_NOT_FOUND
  // to visit them all.
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  // Length includes the generic HOB header and is rounded up to a multiple of 8: a request for 13
  // bytes takes 16. Being a UINT16, it limits a single HOB to under 64 KiB.
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  // The value behind FileHandle is NULL to begin a volume, then the previous result to go on from
  // there.
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  // Reports the permanent memory range; the move from temporary RAM happens later, after the
  // calling module returns. Raw pointers into temporary RAM must not be kept across that move.
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  // Counts 4 KiB pages, not bytes: 0x1800 bytes need 2 pages.
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  // The table has no matching release service for pool, so a buffer stays allocated for the rest
  // of PEI. Use pages where the memory must be given back.
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  // Takes no PeiServices argument, and neither does SetMem; both return nothing, so there is no
  // status to check.
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // This slot and the next are data pointers to interfaces, not services. They must stay even if
  // unused: they occupy offsets 168 and 176, ahead of the services that follow.
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  // Asks for the module to be started again from permanent memory. The entry point therefore runs
  // twice and must tell the passes apart: the first call returns EFI_SUCCESS, the call made in the
  // second pass EFI_ALREADY_STARTED.
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  // Extends FfsFindSectionData with an instance number and the authentication status, which the
  // older service cannot report.
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  // Unlike ResetSystem it takes the reset type, a status and optional data, and it returns no
  // status.
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
static_assert(sizeof(EFI_PEI_SERVICES) == 0xF8);

// What the SEC phase hands the PEI Foundation: the boot firmware volume, the temporary RAM and
// its split into the PEI heap and the stack.
struct EFI_SEC_PEI_HAND_OFF {
  // Size of this structure, 72, filled in by SEC. Six bytes of padding follow it to align the
  // first pointer.
  UINT16 DataSize;
  VOID *BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  // The whole temporary RAM range. The PEI heap and the stack below are parts of it, not further
  // memory: 64 KiB might be split into a 32 KiB heap and a 32 KiB stack.
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  // Lowest address of the stack area, not the initial stack pointer: on a downward-growing stack,
  // use starts near StackBase + StackSize.
  VOID *StackBase;
  UINTN StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72);

// The PEI Foundation's entry, called by SEC.
using EFI_PEI_CORE_ENTRY_POINT = VOID(EFIAPI *)(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
