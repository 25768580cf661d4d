// Small services the setup application and several drivers link: PCD access by token number,
// buffer tests, pages, device path checks, event groups, the modal text box, HOB walks, reading a
// whole file by device path and status-code reporting with extended data. Each deliverable
// states its own settings with SETUP_HELPER_SETTINGS.
#pragma once

#include "commonlib/pool/TplLock.h"
#include "pi/StatusCode.h"
#include "pi/VendorPcd.h"
#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleText.h"

// The deliverable's settings, fixed in its read-only data: its own file GUID (the default caller
// id of status codes), the performance and status-code property masks and the largest number of
// nodes a valid device path may have (0: no limit).
extern const EFI_GUID gModuleFileGuid;
extern const UINT8 gPerformancePropertyMask;
extern const UINT8 gStatusCodePropertyMask;
extern const UINT32 gDevicePathNodeLimit;

// The file GUID comes last, as a braced initialiser.
#define SETUP_HELPER_SETTINGS(PerfMask, StatusMask, NodeLimit, ...)                                \
  const EFI_GUID gModuleFileGuid = __VA_ARGS__;                                                    \
  const UINT8 gPerformancePropertyMask = PerfMask;                                                 \
  const UINT8 gStatusCodePropertyMask = StatusMask;                                                \
  const UINT32 gDevicePathNodeLimit = NodeLimit

inline constexpr EFI_GUID EFI_EVENT_LEGACY_BOOT_GUID = {
    0x2a571201, 0x4966, 0x47f6, {0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10}};

// Display width markers: the characters after them take one or two columns each.
inline constexpr CHAR16 kNarrowCharMarker = 0xFFF0;
inline constexpr CHAR16 kWideCharMarker = 0xFFF1;

// PCD access. The protocol is required: the accessors do not look for its absence.
VENDOR_PCD_PROTOCOL *ObtainPcdInterface();
UINT16 ReadPcdUint16(UINTN TokenNumber);
UINT32 ReadPcdUint32(UINTN TokenNumber);
BOOLEAN ReadPcdBoolean(UINTN TokenNumber);
EFI_STATUS StorePcdUint32(UINTN TokenNumber, UINT32 Value);

BOOLEAN TestBufferAllZero(const VOID *Buffer, UINTN Length);
BOOLEAN TestGuidAllZero(const EFI_GUID *Guid);
// The difference of the first unequal bytes taken as signed; 0 when equal.
INTN CompareAsciiStrings(const CHAR8 *A, const CHAR8 *B);

// AllocatePages(AllocateAnyPages); NULL for 0 pages or a failure.
VOID *ObtainPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages);
VOID *ObtainReservedPages(UINTN Pages);
EFI_STATUS ReleasePages(VOID *Address, UINTN Pages);

// MaxSize 0: no limit.
BOOLEAN TestDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
EFI_DEVICE_PATH_PROTOCOL *AppendPathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             const EFI_DEVICE_PATH_PROTOCOL *Instance);

// EFI_UNSUPPORTED below system table revision 2.0; a NULL NotifyFunction gets an empty one.
EFI_STATUS CreateLegacyBootGroupEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                      VOID *Context, EFI_EVENT *Event);
EFI_STATUS CreateReadyToBootGroupEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *Context, EFI_EVENT *Event);
EFI_STATUS CreateReadyToBootEvent(EFI_EVENT *Event);
// Notifies every member of the ready-to-boot group once, then the after-ready-to-boot group.
VOID SignalReadyToBootGroups();

// Twice the display columns of String; with Limited, CutIndex receives the number of characters
// that fit in LimitColumns when the string is wider.
UINTN MeasureDisplayWidth(const CHAR16 *String, BOOLEAN Limited, UINTN LimitColumns,
                          UINTN *CutIndex);
// A centred box of the lines (a NULL ends them) in Attribute; with Key, waits for a key.
VOID ShowTextPopup(UINTN Attribute, EFI_INPUT_KEY *Key, ...);

EFI_TPL QueryCurrentTpl();

VOID *SeekHobOfType(UINT16 Type, const VOID *HobStart);
VOID *SeekGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
VOID *SeekFirstGuidHob(const EFI_GUID *Guid);
UINT32 ReadBootModeFromHob();

// The whole file FilePath names, from a firmware volume, a file system or a load-file producer
// (load-file-2 only without BootPolicy); NULL with FileSize 0 for every failure.
VOID *ReadFileByDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                           UINTN *FileSize, UINT32 *AuthenticationStatus);

BOOLEAN CheckPerfLoggingOn();
BOOLEAN CheckPerfLoggingOnForType(UINTN TypeMask);
BOOLEAN CheckProgressCodeReportingOn();
BOOLEAN CheckErrorCodeReportingOn();
BOOLEAN CheckDebugCodeReportingOn();
VOID FindStatusCodeProtocol();
EFI_STATUS ReportStatusCodeIfEnabled(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data);
EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// Up to 512 data bytes on the stack; more in pool, refused above TPL_NOTIFY.
EFI_STATUS ReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                    UINT32 Instance, const EFI_GUID *CallerId,
                                    const EFI_GUID *DataType, const VOID *Data, UINTN DataSize);
