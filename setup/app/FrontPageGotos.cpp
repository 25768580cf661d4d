// The front page's gotos: one for every package list whose formsets carry the front-page class
// (the last such formset of a list wins), naming the formset and, when the list's driver handle
// has a device path, that path as text. The entries are kept until they are built again.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "setup/app/FrontPage.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/hiiforms/HiiForms.h"

namespace {

struct FrontPageGotoEntry {
  EFI_STRING_ID TitleId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId; // 0 when none
  EFI_GUID FormSetGuid;
};

constexpr UINTN kEntriesStep = 8;
constexpr UINTN kFormSetFixedSize = 23;

// Ends with an entry whose TitleId is 0.
FrontPageGotoEntry *gEntries = nullptr;

// A string of the package list, or "Missing String", stored as a new front page string.
EFI_STRING_ID CopyStringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  PoolPointer<CHAR16> Text(LookUpHiiString(Handle, Id, nullptr));
  if (!Text) {
    Text.Reset(GetSetupString(STR_MISSING_STRING));
  }
  return Text ? StoreHiiString(gFrontPageHiiHandle, 0, Text.Get(), nullptr) : 0;
}

} // namespace

BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE Handle, const EFI_GUID *ClassGuid, EFI_STRING_ID *TitleId,
                           EFI_STRING_ID *HelpId, EFI_GUID *FormSetGuid) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  CollectFormSetOpcodes(Handle, &Buffer, &Size);
  PoolPointer<UINT8> Collected(Buffer);
  BOOLEAN Found = FALSE;
  for (UINTN At = 0; At + 2 <= Size;) {
    const UINT8 *Op = Buffer + At;
    const UINTN Length = Op[1] & 0x7F;
    if (Length < 2 || Length > Size - At) {
      break;
    }
    At += Length;
    if (Length < kFormSetFixedSize) {
      continue;
    }
    // Only the class GUIDs that lie inside the opcode count, whatever its flags claim.
    const UINTN Classes = Op[22] & 3;
    for (UINTN I = 0; I < Classes && kFormSetFixedSize + 16 * (I + 1) <= Length; ++I) {
      if (IsSameGuid(reinterpret_cast<const EFI_GUID *>(Op + kFormSetFixedSize + 16 * I),
                     ClassGuid)) {
        *TitleId = LoadUnaligned16(Op + 18);
        *HelpId = LoadUnaligned16(Op + 20);
        AssignGuid(FormSetGuid, reinterpret_cast<const EFI_GUID *>(Op + 2));
        Found = TRUE;
        break;
      }
    }
  }
  return Found;
}

CHAR16 *DescribeHiiHandleDevicePath(EFI_HII_HANDLE HiiHandle) {
  EFI_HANDLE Driver = nullptr;
  if (ModuleHiiDatabase == nullptr ||
      EFI_ERROR(ModuleHiiDatabase->GetPackageListHandle(ModuleHiiDatabase, HiiHandle, &Driver))) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Driver);
  return Path != nullptr ? RenderDevicePathText(Path, FALSE, FALSE) : nullptr;
}

EFI_STATUS AppendClassGotos(IfrOpStream *Ops, const EFI_GUID *ClassGuid) {
  if (gEntries != nullptr) {
    ReleasePool(gEntries);
  }
  UINTN Capacity = kEntriesStep;
  gEntries =
      static_cast<FrontPageGotoEntry *>(ObtainZeroedPool(Capacity * sizeof(FrontPageGotoEntry)));
  if (gEntries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_HII_HANDLE> Handles(ListHiiHandles(nullptr));
  UINTN Count = 0;
  for (UINTN H = 0; Handles && Handles[H] != nullptr; ++H) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSet;
    if (!FindFormSetOfClass(Handles[H], ClassGuid, &Title, &Help, &FormSet)) {
      continue;
    }
    // Room for this entry and the closing one.
    if (Count + 1 >= Capacity) {
      auto *Grown = static_cast<FrontPageGotoEntry *>(
          ResizePool(Capacity * sizeof(FrontPageGotoEntry),
                     (Capacity + kEntriesStep) * sizeof(FrontPageGotoEntry), gEntries));
      if (Grown == nullptr) {
        break;
      }
      gEntries = Grown;
      Capacity += kEntriesStep;
    }
    FrontPageGotoEntry &Entry = gEntries[Count];
    Entry.TitleId = CopyStringOf(Handles[H], Title);
    Entry.HelpId = CopyStringOf(Handles[H], Help);
    PoolPointer<CHAR16> PathText(DescribeHiiHandleDevicePath(Handles[H]));
    Entry.DevicePathId =
        PathText ? StoreHiiString(gFrontPageHiiHandle, 0, PathText.Get(), nullptr) : 0;
    AssignGuid(&Entry.FormSetGuid, &FormSet);
    if (Entry.TitleId != 0) {
      ++Count;
    }
  }
  for (UINTN N = 0; N < Count; ++N) {
    AppendGotoExOp(Ops, 0, gEntries[N].TitleId, gEntries[N].HelpId, 0,
                   static_cast<EFI_QUESTION_ID>(kFirstGotoQuestionId + N), 0,
                   &gEntries[N].FormSetGuid, gEntries[N].DevicePathId);
  }
  return EFI_SUCCESS;
}
