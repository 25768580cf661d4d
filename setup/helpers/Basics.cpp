// Buffer and string tests, pages, device path checks, event groups, the current TPL, HOB walks
// and the property tests.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "pi/Hob.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/DevicePathNodes.h"

namespace {

// Small helpers that keep no state of their own and work on the caller's buffers, the boot
// services, the HOB list or the property masks. The boot event creators share one group-event
// routine, which puts the empty notify function here in place of a missing one, and the signalling
// routine creates a short-lived event to reach a whole group. The HOB searches build on each
// other: the GUID search repeats the type search, and the first-GUID search starts it at the head
// of the list.
VOID EFIAPI EmptyNotify(EFI_EVENT, VOID *) {}

// CreateEventEx exists only from UEFI 2.0 on, so the table revision is checked before the call. An
// event of this type must have a notify function, hence the empty one for NULL.
EFI_STATUS CreateGroupEvent(const EFI_GUID *Group, EFI_TPL NotifyTpl,
                            EFI_EVENT_NOTIFY NotifyFunction, VOID *Context, EFI_EVENT *Event) {
  if (ModuleSystemTable->Hdr.Revision < 0x00020000) {
    return EFI_UNSUPPORTED;
  }
  return ModuleBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl,
                                           NotifyFunction != nullptr ? NotifyFunction : EmptyNotify,
                                           Context, Group, Event);
}

// Reads a little-endian value byte by byte, so At may be unaligned: bytes 0x34, 0x12 give 0x1234.
UINT16 ReadU16(const UINT8 *At) {
  return static_cast<UINT16>(At[0] | (At[1] << 8));
}

} // namespace

BOOLEAN TestBufferAllZero(const VOID *Buffer, UINTN Length) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  UINTN At = 0;
  // Whole words are copied out, so Buffer needs no alignment, and the rest is tested bytewise: for
  // Length 19, words at 0 and 8, then bytes 16 to 18. Length 0 gives TRUE without reading.
  for (; At + 8 <= Length; At += 8) {
    UINT64 Word;
    MoveBytes(&Word, Bytes + At, 8);
    if (Word != 0) {
      return FALSE;
    }
  }
  for (; At < Length; ++At) {
    if (Bytes[At] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN TestGuidAllZero(const EFI_GUID *Guid) {
  return TestBufferAllZero(Guid, sizeof(EFI_GUID));
}

INTN CompareAsciiStrings(const CHAR8 *A, const CHAR8 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  // Characters compare as signed, so those from 0x80 up sort before ASCII. If A is a prefix of B
  // the result is negative: "ab" against "abc" gives 0 - 99.
  return static_cast<INTN>(static_cast<INT8>(*A)) - static_cast<INTN>(static_cast<INT8>(*B));
}

// The pages are not cleared, and the caller gives them back with ReleasePages and the same count.
VOID *ObtainPagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  if (Pages == 0) {
    return nullptr;
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(ModuleBootServices->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address))) {
    return nullptr;
  }
  return reinterpret_cast<VOID *>(static_cast<UINTN>(Address));
}

VOID *ObtainReservedPages(UINTN Pages) {
  return ObtainPagesOfType(EfiReservedMemoryType, Pages);
}

EFI_STATUS ReleasePages(VOID *Address, UINTN Pages) {
  return ModuleBootServices->FreePages(reinterpret_cast<UINTN>(Address), Pages);
}

BOOLEAN TestDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (MaxSize == 0) {
    // A MaxSize of 0 means no limit. Any other must hold at least one header, which also keeps the
    // subtraction below from wrapping.
    MaxSize = ~UINTN(0);
  } else if (MaxSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return FALSE;
  }
  UINTN Size = 0;
  UINTN Count = 0;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  // Only the end of the entire path stops the walk; a node that ends one instance is stepped over
  // like any other.
  while (!(Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    UINTN Length = ReadU16(Node + 2);
    // A shorter length could not cover the node's own header, and 0 would keep the walk in place
    // forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    // Room for the end node is kept back: with MaxSize 20 the nodes before it may take 16 bytes in
    // all. The first test catches a sum that wraps.
    if (Size + Length < Size || Size + Length > MaxSize - sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    Size += Length;
    ++Count;
    // The count includes the current node, so a limit of 5 allows at most 4 nodes before the end.
    if (gDevicePathNodeLimit != 0 && Count >= gDevicePathNodeLimit) {
      return FALSE;
    }
    // A file path node needs its header and at least one character, and its last character must be
    // the terminator, so that the name can be read as a string.
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP &&
        (Length < 6 || ReadU16(Node + Length - 2) != 0)) {
      return FALSE;
    }
    Node += Length;
  }
  return ReadU16(Node + 2) == sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_DEVICE_PATH_PROTOCOL *AppendPathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                             const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (ModuleDevicePathUtilities == nullptr) {
    return nullptr;
  }
  return ModuleDevicePathUtilities->AppendDevicePathInstance(Path, Instance);
}

EFI_STATUS CreateLegacyBootGroupEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                      VOID *Context, EFI_EVENT *Event) {
  return CreateGroupEvent(&EFI_EVENT_LEGACY_BOOT_GUID, NotifyTpl, NotifyFunction, Context, Event);
}

EFI_STATUS CreateReadyToBootGroupEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *Context, EFI_EVENT *Event) {
  return CreateGroupEvent(&EFI_EVENT_GROUP_READY_TO_BOOT, NotifyTpl, NotifyFunction, Context,
                          Event);
}

EFI_STATUS CreateReadyToBootEvent(EFI_EVENT *Event) {
  return CreateReadyToBootGroupEvent(TPL_CALLBACK, EmptyNotify, nullptr, Event);
}

VOID SignalReadyToBootGroups() {
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(CreateReadyToBootEvent(&Event))) {
    // Signalling one member signals every event in its group, so this event is needed only for the
    // moment of the call.
    ModuleBootServices->SignalEvent(Event);
    ModuleBootServices->CloseEvent(Event);
  }
  // The second group is signalled after the first, and also when the first event could not be
  // created.
  if (!EFI_ERROR(ModuleBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify,
                                                   nullptr, &EFI_EVENT_GROUP_AFTER_READY_TO_BOOT,
                                                   &Event))) {
    ModuleBootServices->SignalEvent(Event);
    ModuleBootServices->CloseEvent(Event);
  }
}

EFI_TPL QueryCurrentTpl() {
  // Boot services have no call that only reads the TPL, but RaiseTPL returns the previous one. The
  // highest level is used because raising to a level below the current one is not allowed.
  EFI_TPL Tpl = ModuleBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  ModuleBootServices->RestoreTPL(Tpl);
  return Tpl;
}

VOID *SeekHobOfType(UINT16 Type, const VOID *HobStart) {
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  if (Hob == nullptr) {
    return nullptr;
  }
  for (;;) {
    UINT16 HobType = ReadU16(Hob);
    // The type is tested before the end check, so HobStart itself can be the hit and the end HOB
    // can be searched for as well.
    if (HobType == Type) {
      return const_cast<UINT8 *>(Hob);
    }
    UINT16 Length = ReadU16(Hob + 2);
    // A zero length would keep the walk on the same HOB forever.
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Length == 0) {
      return nullptr;
    }
    Hob += Length;
  }
}

VOID *SeekGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  while ((Hob = static_cast<const UINT8 *>(SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob))) !=
         nullptr) {
    if (IsSameGuid(reinterpret_cast<const EFI_GUID *>(Hob + sizeof(EFI_HOB_GENERIC_HEADER)),
                   Guid)) {
      return const_cast<UINT8 *>(Hob);
    }
    // Steps past the HOB that did not match; otherwise the type search would return it again.
    Hob += ReadU16(Hob + 2);
  }
  return nullptr;
}

VOID *SeekFirstGuidHob(const EFI_GUID *Guid) {
  return SeekGuidHob(Guid, LookUpHobList());
}

UINT32 ReadBootModeFromHob() {
  // The handoff table is the first HOB, so the list's start can be read as one. Without a list the
  // result is 0.
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(LookUpHobList());
  return Handoff != nullptr ? Handoff->BootMode : 0;
}

BOOLEAN CheckPerfLoggingOn() {
  return (gPerformancePropertyMask & 1) != 0;
}

// Bit 0 turns logging on as a whole, while the other bits turn single types off: with mask 5, type
// 4 is off and type 2 is on.
BOOLEAN CheckPerfLoggingOnForType(UINTN TypeMask) {
  return CheckPerfLoggingOn() && (gPerformancePropertyMask & TypeMask) == 0;
}

// Bits 0, 1 and 2 stand for progress, error and debug codes: mask 3 reports the first two only.
BOOLEAN CheckProgressCodeReportingOn() {
  return (gStatusCodePropertyMask & 1) != 0;
}

BOOLEAN CheckErrorCodeReportingOn() {
  return (gStatusCodePropertyMask & 2) != 0;
}

BOOLEAN CheckDebugCodeReportingOn() {
  return (gStatusCodePropertyMask & 4) != 0;
}
