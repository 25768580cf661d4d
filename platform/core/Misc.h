// The remaining core boot services: configuration tables, watchdog, monotonic count, CRC,
// memory copy and fill, and ExitBootServices. These are the boot services members themselves;
// platform code may call them.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Adds, replaces or (Table NULL) deletes the system table's entry for Guid, keeps the system
// table's count, pointer and CRC right, and signals the event group named by Guid.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);

// The entry for Guid in the system table, or nullptr.
VOID *FindConfigurationTable(const EFI_GUID &Guid);

EFI_STATUS EFIAPI CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value);

// The 64-bit count; its high 32 bits are the high monotonic count.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count);
// For the runtime services: increments the high 32 bits (clearing the low ones) and returns them.
uint32_t NextHighMonotonicCount();
// Sets the high 32 bits, e.g. from a value kept across runs.
void SetHighMonotonicCount(uint32_t High);

// Timeout in seconds (0 disables). When it expires the handler runs; the default one prints
// the code and data to standard error and ends the run with the exit code of EFI_TIMEOUT.
// CreatePlatform restores the default handler.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                   CHAR16 *WatchdogData);
void SetWatchdogHandler(std::function<void(uint64_t Code, const std::string &Data)> Handler);

// Refuses a stale map key (EFI_INVALID_PARAMETER); otherwise signals the exit-boot-services
// events, stops the timers and clears the boot-time members of the system table.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);

} // namespace platform
