// Status codes: the extended-data header, the classes the system reports and the runtime
// protocol through which the driver phase reports them.
#pragma once

#include "pi/PeiServices.h"
#include "uefi/SystemTable.h"

// Splits a report into a type, whose low byte is the class, a 32-bit value that names the event,
// and a data block led by a small header. A reporter ORs an operation into a class value,
// 0x03050000 | 0x7 = 0x03050007, and hands the parts to ReportStatusCode. The classes 1 to 3 are
// numbers, not flags (3 is 1 | 2), so mask the type and compare for equality.
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;

inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = 0x03050000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INPUT_WAIT = 0x00000006;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_USER_SETUP = 0x00000007;

// The payload follows the header directly: 12 bytes of data give HeaderSize 20, Size 12 and 32
// bytes in all.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size; // bytes of data after the header
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

inline constexpr EFI_GUID EFI_STATUS_CODE_SPECIFIC_DATA_GUID = {
    0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6}};

inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xd2b2b828, 0x0826, 0x48a7, {0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0}};

using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI *)(EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    const EFI_GUID *CallerId,
                                                    const EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
