// The main page's gotos to every formset of the boot-maintenance class that a package list
// holds, as the front page finds the formsets of its class: the titles, helps and the driver's
// device path text copied into this formset's strings, one goto (question 0) per package list.
// The records are kept until the gotos are built again.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "setup/app/Bmm.h"
#include "setup/app/BmmStrings.h"
#include "setup/app/FrontPage.h"
#include "setup/hiiforms/HiiForms.h"

namespace {

struct BmmFormSetGoto {
  EFI_STRING_ID TitleId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId; // 0 when none
  EFI_GUID FormSetGuid;
};

constexpr UINTN kGotoStep = 8;

// Ends with a record whose TitleId is 0.
BmmFormSetGoto *gFormSetGotos = nullptr;

// Text (or "Missing String" when it is NULL) as a new string of Target; 0 when it cannot be.
EFI_STRING_ID StoreOrMissing(EFI_HII_HANDLE Target, CHAR16 *Text) {
  PoolPointer<CHAR16> Owned(Text);
  if (!Owned) {
    Owned.Reset(LookUpHiiString(Target, STR_MISSING_STRING, nullptr));
  }
  return Owned ? StoreHiiString(Target, 0, Owned.Get(), nullptr) : 0;
}

} // namespace

VOID AppendMaintenanceClassGotos(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                 IfrOpStream *Ops) {
  if (gFormSetGotos != nullptr) {
    ReleasePool(gFormSetGotos);
  }
  UINTN Capacity = kGotoStep;
  gFormSetGotos =
      static_cast<BmmFormSetGoto *>(ObtainZeroedPool(Capacity * sizeof(BmmFormSetGoto)));
  if (gFormSetGotos == nullptr) {
    return;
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
    if (Count + 1 >= Capacity) {
      auto *Grown = static_cast<BmmFormSetGoto *>(
          ResizePool(Capacity * sizeof(BmmFormSetGoto),
                     (Capacity + kGotoStep) * sizeof(BmmFormSetGoto), gFormSetGotos));
      if (Grown == nullptr) {
        break;
      }
      gFormSetGotos = Grown;
      Capacity += kGotoStep;
    }
    BmmFormSetGoto &Goto = gFormSetGotos[Count];
    Goto.TitleId = StoreOrMissing(HiiHandle, LookUpHiiString(Handles[H], Title, nullptr));
    Goto.HelpId = StoreOrMissing(HiiHandle, LookUpHiiString(Handles[H], Help, nullptr));
    PoolPointer<CHAR16> PathText(DescribeHiiHandleDevicePath(Handles[H]));
    Goto.DevicePathId = PathText ? StoreHiiString(HiiHandle, 0, PathText.Get(), nullptr) : 0;
    AssignGuid(&Goto.FormSetGuid, &FormSet);
    Count += Goto.TitleId != 0 ? 1 : 0;
  }
  for (UINTN N = 0; N < Count; ++N) {
    AppendGotoExOp(Ops, 0, gFormSetGotos[N].TitleId, gFormSetGotos[N].HelpId, 0, 0, 0,
                   &gFormSetGotos[N].FormSetGuid, gFormSetGotos[N].DevicePathId);
  }
}
