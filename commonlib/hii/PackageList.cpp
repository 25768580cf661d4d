// Package lists built from the blocks of the build's string and form packages.
#include "commonlib/hii/PackageList.h"

#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/PoolPointer.h"

namespace {

// Joins the caller's package blocks into one package list and registers it with the HII database.
// PublishHiiPackageList walks its null-terminated arguments twice, first to add up sizes and then
// to copy, and lays out list header, block data and end package in one pool buffer. The returned
// handle is what WithdrawHiiPackageList takes to remove the list.
constexpr UINT8 kEndPackage[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};

// The leading 32-bit length includes the block's own header, which does not go into the list.
UINTN BlockDataSize(const VOID *Block) {
  return LoadUnaligned32(Block) - sizeof(HiiPackageBlock);
}

} // namespace

EFI_HII_HANDLE EFIAPI PublishHiiPackageList(const EFI_GUID *PackageListGuid,
                                            EFI_HANDLE DeviceHandle, ...) {
  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  VA_LIST Walk;
  // Reading arguments uses a list up, so the size pass walks a copy and Args stays at the first
  // block for the copy pass.
  VA_COPY(Walk, Args);
  UINTN DataSize = 0;
  for (const VOID *Block = VA_ARG(Walk, const VOID *); Block != nullptr;
       Block = VA_ARG(Walk, const VOID *)) {
    DataSize += BlockDataSize(Block);
  }
  VA_END(Walk);
  // Nothing to publish, or no database to publish it in (an image without the HII constructor,
  // or a platform without HII): no package list.
  if (DataSize == 0 || ModuleHiiDatabase == nullptr) {
    VA_END(Args);
    return nullptr;
  }

  UINTN Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + DataSize + sizeof kEndPackage;
  PoolPointer<UINT8> List(ObtainZeroedPool(Total));
  if (!List) {
    VA_END(Args);
    return nullptr;
  }
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.Get());
  AssignGuid(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = UINT32(Total);
  UINT8 *At = List.Get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (const VOID *Block = VA_ARG(Args, const VOID *); Block != nullptr;
       Block = VA_ARG(Args, const VOID *)) {
    UINTN Size = BlockDataSize(Block);
    MoveBytes(At, static_cast<const UINT8 *>(Block) + sizeof(HiiPackageBlock), Size);
    At += Size;
  }
  VA_END(Args);
  MoveBytes(At, kEndPackage, sizeof kEndPackage);

  EFI_HII_HANDLE Handle = nullptr;
  // List is freed on return even after success, which works because UEFI's NewPackageList makes
  // its own copy.
  if (EFI_ERROR(
          ModuleHiiDatabase->NewPackageList(ModuleHiiDatabase, Header, DeviceHandle, &Handle))) {
    return nullptr;
  }
  return Handle;
}

EFI_STATUS WithdrawHiiPackageList(EFI_HII_HANDLE HiiHandle) {
  return ModuleHiiDatabase->RemovePackageList(ModuleHiiDatabase, HiiHandle);
}
