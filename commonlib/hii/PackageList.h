// Publishing length-prefixed HII package blocks as one package list in the HII database, and
// withdrawing it again.
#pragma once

#include "uefi/Hii.h"
#include "uefi/SystemTable.h"

// A block as the build lays it out: BlockLength (bytes, these 4 included), then BlockLength - 4
// bytes of complete HII packages.
struct HiiPackageBlock {
  UINT32 BlockLength;
};
static_assert(sizeof(HiiPackageBlock) == 4);

// Builds a package list {PackageListGuid, length} of the data of every block (const
// HiiPackageBlock *, in argument order, ending with a NULL) and the end package, and registers it
// for DeviceHandle (or none). Returns its HII handle; NULL when the blocks hold no data, memory
// runs out or the database refuses the list.
EFI_HII_HANDLE EFIAPI PublishHiiPackageList(const EFI_GUID *PackageListGuid,
                                            EFI_HANDLE DeviceHandle, ...);

// Removes the package list from the HII database; the database's status.
EFI_STATUS WithdrawHiiPackageList(EFI_HII_HANDLE HiiHandle);
