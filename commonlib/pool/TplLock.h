// The TPL lock: a record that serialises a driver's state by raising the task priority level for
// as long as it is held. Taking it does not look at its state; only the trying form refuses a
// held lock, so code already at the lock's level cannot take it twice by mistake.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr UINT32 kTplLockReleased = 1;
inline constexpr UINT32 kTplLockAcquired = 2;

struct TplLock {
  UINT64 RaiseTpl; // the TPL the lock raises to
  UINT64 SavedTpl; // the TPL before it was taken (TPL_APPLICATION until first taken)
  UINT32 State;    // kTplLockReleased or kTplLockAcquired
};
static_assert(sizeof(TplLock) == 24);

// Makes Lock a released lock that raises to Tpl.
void InitTplLock(TplLock *Lock, EFI_TPL Tpl);

// Raises to the lock's TPL, keeping the former one, and marks it held.
void TakeTplLock(TplLock *Lock);

// EFI_ACCESS_DENIED, the TPL untouched, when Lock is held; otherwise TakeTplLock and EFI_SUCCESS.
EFI_STATUS TryAcquireTplLock(TplLock *Lock);

// Marks the lock released and restores the TPL it was taken at.
void DropTplLock(TplLock *Lock);
