// Package lists of the HII database: their handles (all, or by GUID), the GUID of one, and the
// FORM_SET opcodes of its forms packages. Exported package lists are walked with every length
// checked against what is left, so a malformed package cannot make a walk loop or read past it.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "setup/hiiforms/HiiForms.h"
#include "setup/hiiforms/PackageWalk.h"

// Reads package lists by exporting them from the HII database into pool memory and stepping
// through the copy. The exporter asks for the size first and then for the data, and hands the
// buffer to its caller, who keeps it in a PoolPointer so that each return path frees it. Two small
// step functions check one package or one opcode at a time, and the loops go on only while they
// answer TRUE. The handle list and the opcode buffer that are returned belong to the caller.
UINT8 *ExportHiiPackageList(EFI_HII_HANDLE HiiHandle, UINTN *Size, EFI_STATUS *Status) {
  *Size = 0;
  if (ModuleHiiDatabase == nullptr) {
    *Status = EFI_NOT_FOUND;
    return nullptr;
  }
  *Status = ModuleHiiDatabase->ExportPackageLists(ModuleHiiDatabase, HiiHandle, Size, nullptr);
  // With size 0 and no buffer, this answer is the one that brings the needed size.
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    // A success without data is turned into an error, so a null return does not come with a
    // success status.
    if (!EFI_ERROR(*Status)) {
      *Status = EFI_NOT_FOUND; // nothing to export
    }
    return nullptr;
  }
  PoolPointer<UINT8> Buffer(ObtainPool(*Size));
  if (!Buffer) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = ModuleHiiDatabase->ExportPackageLists(
      ModuleHiiDatabase, HiiHandle, Size,
      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.Get()));
  // A full header is guaranteed from here on, which lets callers read the GUID and the length at
  // offset 16 unchecked.
  if (EFI_ERROR(*Status) || *Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    if (!EFI_ERROR(*Status)) {
      *Status = EFI_NOT_FOUND;
    }
    return nullptr;
  }
  return Buffer.Release();
}

UINTN ExportedPackageListLength(const UINT8 *List, UINTN ExportSize) {
  UINT32 Length = LoadUnaligned32(List + 16);
  // A header claiming 500 bytes in an export of 300 gives 300.
  return Length < ExportSize ? Length : ExportSize;
}

BOOLEAN NextHiiPackage(const UINT8 *List, UINTN ListLength, UINTN At, UINTN *Length, UINT8 *Type) {
  if (At + sizeof(EFI_HII_PACKAGE_HEADER) > ListLength) {
    return FALSE;
  }
  // One 32-bit word holds both fields, length in the low 24 bits and type in the top 8: 0x02000040
  // is type 2 with 0x40 bytes.
  UINT32 Header = LoadUnaligned32(List + At);
  *Length = Header & 0xFFFFFF;
  *Type = static_cast<UINT8>(Header >> 24);
  // The minimum makes a walk move forward each time; a zero length would keep it in place. The
  // outputs are set even when this is FALSE, so use them only after TRUE.
  return *Length >= sizeof(EFI_HII_PACKAGE_HEADER) && *Length <= ListLength - At;
}

BOOLEAN NextIfrOpcode(const UINT8 *Package, UINTN PackageLength, UINTN At, UINTN *OpLength) {
  if (At + 2 > PackageLength) {
    return FALSE;
  }
  *OpLength = Package[At + 1] & 0x7F;
  return *OpLength >= 2 && *OpLength <= PackageLength - At;
}

EFI_HII_HANDLE *ListHiiHandles(const EFI_GUID *PackageListGuid) {
  if (ModuleHiiDatabase == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  // Any other answer, including one that there are no lists, ends in null.
  if (ModuleHiiDatabase->ListPackageLists(ModuleHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr,
                                          &Size, &Probe) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // The one extra zeroed entry ends the array, as no count is returned.
  PoolPointer<EFI_HII_HANDLE> Handles(ObtainZeroedPool(Size + sizeof(EFI_HII_HANDLE)));
  if (!Handles) {
    return nullptr;
  }
  if (EFI_ERROR(ModuleHiiDatabase->ListPackageLists(ModuleHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL,
                                                    nullptr, &Size, Handles.Get()))) {
    return nullptr;
  }
  if (PackageListGuid == nullptr) {
    return Handles.Release();
  }
  UINTN Kept = 0;
  for (UINTN I = 0; Handles[I] != nullptr; ++I) {
    EFI_GUID Guid;
    if (!EFI_ERROR(GetPackageListGuid(Handles[I], &Guid)) && IsSameGuid(&Guid, PackageListGuid)) {
      // Matches are moved to the front of the same array. Kept never passes I, so no unread handle
      // is overwritten: if A and C match in A, B, C, the result is A, C, null.
      Handles[Kept++] = Handles[I];
    }
  }
  if (Kept == 0) {
    return nullptr;
  }
  Handles[Kept] = nullptr;
  return Handles.Release();
}

EFI_STATUS GetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid) {
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPointer<UINT8> List(ExportHiiPackageList(HiiHandle, &Size, &Status));
  if (!List) {
    return Status;
  }
  // The GUID is the first field of the list header, so the start of the export is its address.
  AssignGuid(Guid, reinterpret_cast<const EFI_GUID *>(List.Get()));
  return EFI_SUCCESS;
}

EFI_STATUS CollectFormSetOpcodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize) {
  *Buffer = nullptr;
  *BufferSize = 0;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPointer<UINT8> List(ExportHiiPackageList(HiiHandle, &Size, &Status));
  if (!List) {
    return Status;
  }
  const UINTN ListLength = ExportedPackageListLength(List.Get(), Size);
  UINTN PackageLength = 0;
  UINT8 Type = 0;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
       NextHiiPackage(List.Get(), ListLength, At, &PackageLength, &Type); At += PackageLength) {
    if (Type != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    const UINT8 *Package = List.Get() + At;
    UINTN OpLength = 0;
    for (UINTN Op = sizeof(EFI_HII_PACKAGE_HEADER);
         NextIfrOpcode(Package, PackageLength, Op, &OpLength); Op += OpLength) {
      if (Package[Op] != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      // The first find allocates and later ones enlarge, so opcodes from several packages end up
      // back to back in one buffer.
      UINT8 *Grown =
          *Buffer == nullptr
              ? static_cast<UINT8 *>(ObtainPool(OpLength))
              : static_cast<UINT8 *>(ResizePool(*BufferSize, *BufferSize + OpLength, *Buffer));
      if (Grown == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      MoveBytes(Grown + *BufferSize, Package + Op, OpLength);
      *Buffer = Grown;
      *BufferSize += OpLength;
      // One FORM_SET is taken from each forms package; the outer loop then goes on to the next
      // package.
      break;
    }
  }
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}
