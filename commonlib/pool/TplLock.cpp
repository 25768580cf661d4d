// The TPL lock over the captured boot services.
#include "commonlib/pool/TplLock.h"

#include "commonlib/pool/ServiceTables.h"

// Excludes other code by raising the TPL; State only records the holding, and a drop relies on the
// SavedTpl that its take stored.
void InitTplLock(TplLock *Lock, EFI_TPL Tpl) {
  Lock->RaiseTpl = Tpl;
  Lock->SavedTpl = TPL_APPLICATION;
  Lock->State = kTplLockReleased;
}

void TakeTplLock(TplLock *Lock) {
  Lock->SavedTpl = ModuleBootServices->RaiseTPL(Lock->RaiseTpl);
  Lock->State = kTplLockAcquired;
}

EFI_STATUS TryAcquireTplLock(TplLock *Lock) {
  if (Lock->State == kTplLockAcquired) {
    return EFI_ACCESS_DENIED;
  }
  TakeTplLock(Lock);
  return EFI_SUCCESS;
}

void DropTplLock(TplLock *Lock) {
  // Cleared before the TPL falls, because pending notifications may run inside RestoreTPL.
  Lock->State = kTplLockReleased;
  ModuleBootServices->RestoreTPL(Lock->SavedTpl);
}
