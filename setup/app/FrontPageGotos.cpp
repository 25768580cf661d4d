// Gotos to the formsets of a class: one for every package list whose formsets carry it (the last
// such formset of a list wins), naming the formset and, when the list's driver handle has a device
// path, that path as text. The front page and the boot maintenance manager's main page use them;
// each keeps its entries until they are built again.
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
#include "setup/app/Setup.h"
#include "setup/hiiforms/HiiForms.h"

struct ClassGotoEntry {
  EFI_STRING_ID TitleId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId; // 0 when none
  EFI_GUID FormSetGuid;
};

namespace {

constexpr UINTN kEntriesStep = 8;
constexpr UINTN kFormSetFixedSize = 23;

// A string of the package list, or the missing-string text, stored as a new string of Target.
EFI_STRING_ID CopyStringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                           const ClassGotoStrings &Strings) {
  PoolPointer<CHAR16> Text(LookUpHiiString(Handle, Id, nullptr));
  if (!Text) {
    Text.Reset(LookUpHiiString(Strings.MissingHandle, Strings.MissingId, nullptr));
  }
  return Text ? StoreHiiString(Strings.Target, 0, Text.Get(), nullptr) : 0;
}

// The front page's entries, ending with one whose TitleId is 0.
ClassGotoEntry *gEntries = nullptr;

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

EFI_STATUS AppendFormSetGotos(ClassGotoEntry **Kept, const ClassGotoStrings &Strings,
                              const EFI_GUID *ClassGuid, EFI_QUESTION_ID FirstQuestion,
                              IfrOpStream *Ops) {
  if (*Kept != nullptr) {
    ReleasePool(*Kept);
  }
  UINTN Capacity = kEntriesStep;
  *Kept = static_cast<ClassGotoEntry *>(ObtainZeroedPool(Capacity * sizeof(ClassGotoEntry)));
  if (*Kept == nullptr) {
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
      auto *Grown = static_cast<ClassGotoEntry *>(
          ResizePool(Capacity * sizeof(ClassGotoEntry),
                     (Capacity + kEntriesStep) * sizeof(ClassGotoEntry), *Kept));
      if (Grown == nullptr) {
        break;
      }
      *Kept = Grown;
      Capacity += kEntriesStep;
    }
    ClassGotoEntry &Entry = (*Kept)[Count];
    Entry.TitleId = CopyStringOf(Handles[H], Title, Strings);
    Entry.HelpId = CopyStringOf(Handles[H], Help, Strings);
    PoolPointer<CHAR16> PathText(DescribeHiiHandleDevicePath(Handles[H]));
    Entry.DevicePathId = PathText ? StoreHiiString(Strings.Target, 0, PathText.Get(), nullptr) : 0;
    AssignGuid(&Entry.FormSetGuid, &FormSet);
    if (Entry.TitleId != 0) {
      ++Count;
    }
  }
  for (UINTN N = 0; N < Count; ++N) {
    const ClassGotoEntry &Entry = (*Kept)[N];
    EFI_QUESTION_ID Question =
        FirstQuestion != 0 ? static_cast<EFI_QUESTION_ID>(FirstQuestion + N) : 0;
    AppendGotoExOp(Ops, 0, Entry.TitleId, Entry.HelpId, 0, Question, 0, &Entry.FormSetGuid,
                   Entry.DevicePathId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS AppendClassGotos(IfrOpStream *Ops, const EFI_GUID *ClassGuid) {
  return AppendFormSetGotos(&gEntries,
                            {gFrontPageHiiHandle, gSetupStringsHandle, STR_MISSING_STRING},
                            ClassGuid, kFirstGotoQuestionId, Ops);
}
