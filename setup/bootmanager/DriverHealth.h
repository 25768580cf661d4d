// Driver health before a boot: every driver's answers collected as records, repairs run with
// their progress on the console, the configuration-required form shown, controllers reconnected
// and the platform reset when a driver asks for it.
#pragma once

#include "uefi/Hii.h"
#include "uefi/protocol/DriverHealth.h"

// One answer of one driver about itself, a controller or a child.
struct DriverHealthRecord {
  EFI_DRIVER_HEALTH_PROTOCOL *Protocol;
  EFI_HANDLE DriverHandle;
  EFI_HANDLE ControllerHandle;                // NULL in a driver-level record
  EFI_HANDLE ChildHandle;                     // NULL unless the answer is about a child
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList; // owned by the record; may be NULL
  EFI_HII_HANDLE FormHiiHandle;               // not owned; may be NULL
  UINT32 HealthStatus;                        // EFI_DRIVER_HEALTH_STATUS
};
static_assert(sizeof(DriverHealthRecord) == 56);

// The formset a driver's "configuration required" is answered with (the driver health
// manager's); all zero skips the whole pass.
extern const EFI_GUID gDriverHealthConfigurationFormSetGuid;
// Repair cycles a pass runs at most; 0 leaves the count to kUncountedRepairCycleLimit.
inline constexpr UINT32 kMaxRepairCycles = 0;
// Without a count of its own a pass still stops after this many cycles, so a driver that answers
// "repair required" (or "configuration required") forever cannot hold up the boot.
inline constexpr UINT32 kUncountedRepairCycleLimit = 10;
// Nested passes after reconnections: depths 0 to this, eleven passes in all.
inline constexpr UINTN kMaxReconnectDepth = 10;

// Every answer of every driver with the driver health protocol, in driver order; within a driver
// that is not healthy as a whole, each controller's answer followed by those about its children.
// A pool array (the caller frees it with FreeDriverHealthRecords); NULL with *Count 0 when no
// driver has the protocol.
DriverHealthRecord *CollectDriverHealthRecords(UINTN *Count);
// Frees every record's message list, then the array.
VOID FreeDriverHealthRecords(DriverHealthRecord *Records, UINTN Count);

// The driver's name for the controller (or child) in the platform's language, else the text of
// the handle's device path. A pool string the caller frees; NULL when neither is there.
CHAR16 *LookUpControllerName(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle);
// Prints "Controller: NAME" and the record's messages; nothing for an empty list.
VOID PrintHealthMessages(const DriverHealthRecord *Record);
// The repair progress handed to the drivers: "[BDS]RepairNotify: Value/Limit".
EFI_STATUS EFIAPI ShowRepairProgress(UINTN Value, UINTN Limit);

// The whole pass before a boot; the boot manager calls it with Depth 0. May reset the platform.
VOID RepairUnhealthyDrivers(UINTN Depth);
