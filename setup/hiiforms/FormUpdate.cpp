// Label-delimited form update: a package list is exported, the forms package holding the start
// label in the wanted form is rebuilt with the new opcodes after that label (in place of what
// stood up to the end label, when one is given), and the list goes back to the database. The
// walk checks every opcode's length; a malformed opcode before the labels ends it and the package
// counts as having no match.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "setup/hiiforms/HiiForms.h"
#include "setup/hiiforms/PackageWalk.h"

namespace {

constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);

// The length of a stream's first opcode; 0 when the stream does not begin with a whole one.
UINTN FirstOpcodeLength(const IfrOpStream *Ops) {
  UINTN Length = 0;
  return Ops != nullptr && NextIfrOpcode(Ops->Bytes, Ops->Used, 0, &Length) ? Length : 0;
}

BOOLEAN IsOpcode(const UINT8 *Op, UINTN Length, const IfrOpStream *Label, UINTN LabelLength) {
  return Length == LabelLength && CompareBytes(Op, Label->Bytes, Length) == 0;
}

UINT32 PackageLengthOf(const UINT8 *Package) {
  return LoadUnaligned32(Package) & 0xFFFFFF;
}

} // namespace

EFI_STATUS SpliceFormsPackage(const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const UINT8 *Package,
                              const IfrOpStream *StartOps, const IfrOpStream *EndOps, UINT8 *Out) {
  const UINTN StartLength = FirstOpcodeLength(StartOps);
  const UINTN EndLength = FirstOpcodeLength(EndOps);
  if (StartLength == 0 || (EndOps != nullptr && EndLength == 0)) {
    return EFI_NOT_FOUND;
  }
  const UINTN PackageLength = PackageLengthOf(Package);
  MoveBytes(Out, Package, kPackageHeaderSize);
  UINTN OutUsed = kPackageHeaderSize;
  BOOLEAN FormSetMatch = FormSetGuid == nullptr;
  BOOLEAN FormMatch = FALSE;
  UINTN OpLength = 0;
  for (UINTN At = kPackageHeaderSize; NextIfrOpcode(Package, PackageLength, At, &OpLength);
       At += OpLength) {
    const UINT8 *Op = Package + At;
    MoveBytes(Out + OutUsed, Op, OpLength);
    OutUsed += OpLength;
    if (Op[0] == EFI_IFR_FORM_SET_OP && FormSetGuid != nullptr) {
      FormSetMatch = OpLength >= 2 + sizeof(EFI_GUID) &&
                     IsSameGuid(reinterpret_cast<const EFI_GUID *>(Op + 2), FormSetGuid);
    } else if (Op[0] == EFI_IFR_FORM_OP || Op[0] == EFI_IFR_FORM_MAP_OP) {
      FormMatch = OpLength >= 4 && LoadUnaligned16(Op + 2) == FormId;
    }
    if (!FormSetMatch || !FormMatch || !IsOpcode(Op, OpLength, StartOps, StartLength)) {
      continue;
    }
    // The start label: find the end label after it, then build the rest.
    UINTN Rest = At + OpLength;
    if (EndOps != nullptr) {
      UINTN Next = 0;
      while (NextIfrOpcode(Package, PackageLength, Rest, &Next) &&
             !IsOpcode(Package + Rest, Next, EndOps, EndLength)) {
        Rest += Next;
      }
      if (!NextIfrOpcode(Package, PackageLength, Rest, &Next)) {
        return EFI_NOT_FOUND;
      }
    }
    MoveBytes(Out + OutUsed, StartOps->Bytes + StartLength, StartOps->Used - StartLength);
    OutUsed += StartOps->Used - StartLength;
    MoveBytes(Out + OutUsed, Package + Rest, PackageLength - Rest);
    OutUsed += PackageLength - Rest;
    StoreUnaligned32(Out, static_cast<UINT32>(OutUsed) | (UINT32(Package[3]) << 24));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ReplaceFormOpsBetweenLabels(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                       EFI_FORM_ID FormId, const IfrOpStream *StartOps,
                                       const IfrOpStream *EndOps) {
  if (StartOps == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPointer<UINT8> List(ExportHiiPackageList(HiiHandle, &Size, &Status));
  if (!List) {
    return Status;
  }
  const UINTN Capacity = Size + StartOps->Used;
  PoolPointer<UINT8> NewList(ObtainZeroedPool(Capacity));
  PoolPointer<UINT8> Scratch(ObtainZeroedPool(Capacity));
  if (!NewList || !Scratch) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(NewList.Get(), List.Get(), kListHeaderSize);
  UINTN NewUsed = kListHeaderSize;
  BOOLEAN Changed = FALSE;
  const UINTN ListLength = ExportedPackageListLength(List.Get(), Size);
  UINTN PackageLength = 0;
  UINT8 Type = 0;
  for (UINTN At = kListHeaderSize;
       NextHiiPackage(List.Get(), ListLength, At, &PackageLength, &Type); At += PackageLength) {
    const UINT8 *Package = List.Get() + At;
    // The buffers have room for one insertion: a second matching forms package stays as it is.
    if (Type == EFI_HII_PACKAGE_FORMS && !Changed &&
        !EFI_ERROR(
            SpliceFormsPackage(FormSetGuid, FormId, Package, StartOps, EndOps, Scratch.Get()))) {
      const UINTN Spliced = PackageLengthOf(Scratch.Get());
      MoveBytes(NewList.Get() + NewUsed, Scratch.Get(), Spliced);
      NewUsed += Spliced;
      Changed = TRUE;
      continue;
    }
    MoveBytes(NewList.Get() + NewUsed, Package, PackageLength);
    NewUsed += PackageLength;
  }
  if (!Changed) {
    return EFI_NOT_FOUND;
  }
  StoreUnaligned32(NewList.Get() + 16, static_cast<UINT32>(NewUsed));
  return ModuleHiiDatabase->UpdatePackageList(
      ModuleHiiDatabase, HiiHandle,
      reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(NewList.Get()));
}
