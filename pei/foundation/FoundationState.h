// The PEI Foundation's one record of early-boot state, and how a service finds it from the PEI
// services pointer it is given.
//
// The services pointer handed to PEIMs is the address of the record's Services field, which
// points at the record's own copy of the services table; the record is that address minus 8,
// checked by its "PeiC" signature. Services without a services argument (the PPI members, the
// file-information services) find the record through the pointer the Foundation keeps below the
// interrupt table. Everything lives in this record, on the stack of the running half, so the
// Foundation's code has no writable globals and can run in place from flash.
#pragma once

#include "pi/FirmwareVolumePpis.h"
#include "pi/SecPpis.h"

inline constexpr UINT64 PEI_FOUNDATION_SIGNATURE = 0x43696550; // "PeiC"

// Build settings of this Foundation.
inline constexpr UINT8 kDebugSwitchBits = 0x2F;
inline constexpr UINT8 kMigrateVolumesSwitch = 0;
inline constexpr UINT8 kLoadPeimsIntoMemory = 1;
inline constexpr UINT8 kLoadPeimsIntoMemoryOnS3 = 0;
inline constexpr UINT8 kPreferTeSection = 1;

// PEIM states in DispatchVolumeEntry.PeimState.
inline constexpr UINT8 PEIM_STATE_NOT_DISPATCHED = 0;
inline constexpr UINT8 PEIM_STATE_DISPATCHED = 1;
inline constexpr UINT8 PEIM_STATE_REGISTER_FOR_SHADOW = 2;
inline constexpr UINT8 PEIM_STATE_DONE = 3;

// A growable array of descriptor pointers; DispatchedCount counts the entries already matched by
// dispatch notification (unused for the callback list).
struct PpiPointerList {
  UINT64 Count;
  UINT64 Capacity;
  UINT64 DispatchedCount;
  VOID **Entries;
};

struct CallbackNotifyList {
  UINT64 Count;
  UINT64 Capacity;
  VOID **Entries;
};

// One known firmware volume.
struct DispatchVolumeEntry {
  EFI_FIRMWARE_VOLUME_HEADER *FvHeader;
  const EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi;
  EFI_PEI_FV_HANDLE FvHandle;
  UINT64 PeimCount;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FileHandles;
  UINT8 Scanned;
  UINT32 AuthenticationStatus;
};

// A volume announced in a format whose volume PPI is not installed yet; its notify descriptor
// waits for that PPI.
struct UnknownFormatVolume {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
};

inline constexpr UINTN kSectionCacheSlots = 16;

struct SectionCacheSlot {
  const VOID *Section;
  VOID *Output;
  UINT64 OutputSize;
  UINT32 AuthenticationStatus;
};

struct SectionCache {
  SectionCacheSlot Slots[kSectionCacheSlots];
  UINT64 Count;
  UINT64 NextSlot;
};

struct MovedRange {
  UINT64 Base;
  UINT64 Size;
  UINT64 Offset;
  UINT8 Positive;
};

struct PeiFoundationState {
  UINT64 Signature;
  EFI_PEI_SERVICES *Services;
  PpiPointerList Ppis;
  CallbackNotifyList CallbackNotifies;
  PpiPointerList DispatchNotifies;
  UINT64 VolumeCount;
  UINT64 VolumeCapacity;
  DispatchVolumeEntry *Volumes;
  UnknownFormatVolume *UnknownFormatVolumes;
  UINT64 UnknownFormatCapacity;
  UINT64 UnknownFormatCount;
  EFI_PEI_FILE_HANDLE *VolumeDispatchOrder;
  UINT64 AprioriEntries;
  UINT64 CurrentVolumeIndex;
  UINT64 CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE DispatchingFile;
  UINT8 PeimsPending;
  UINT8 PeimRanThisPass;
  UINT8 DispatchResumes;
  EFI_HOB_HANDOFF_INFO_TABLE *HobList;
  UINT8 StackSwitchPending;
  UINT8 RunningFromMemory;
  VOID **CpuIoSlot;
  const EFI_PEI_SECURITY2_PPI *SecurityPpi;
  EFI_PEI_SERVICES ServicesTable;
  const EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  UINT64 PermanentMemoryBase;
  UINT64 PermanentMemoryLength;
  UINT64 PermanentMemoryFreeTop;
  UINT64 HeapShift;
  UINT8 HeapShiftUp;
  UINT64 StackShift;
  UINT8 StackShiftUp;
  MovedRange MovedPages;
  VOID *ShadowedEntry;
  SectionCache Sections;
  UINT64 FixedLoadTopAddress;
  UINT64 *FixedLoadPageBitmap;
  UINT64 ScratchFileCapacity;
  EFI_PEI_FILE_HANDLE *ScratchFileHandles;
  EFI_GUID *ScratchFileNames;
  MovedRange TemporaryRamHoles[3];
  VOID *DelayedCallTable;
};

// Stops the machine: a services pointer that does not lead to our record means the state is
// lost, and nothing sensible can follow.
[[noreturn]] inline VOID FoundationTrap() {
  __builtin_trap();
}

// The record behind a services pointer, or NULL when it is not signed "PeiC".
inline PeiFoundationState *FindFoundationState(const EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == nullptr) {
    return nullptr;
  }
  auto *State =
      reinterpret_cast<PeiFoundationState *>(reinterpret_cast<UINTN>(PeiServices) - sizeof(UINT64));
  return State->Signature == PEI_FOUNDATION_SIGNATURE ? State : nullptr;
}

// The record behind a services pointer; traps when it is not signed "PeiC".
inline PeiFoundationState &FoundationStateOf(const EFI_PEI_SERVICES **PeiServices) {
  PeiFoundationState *State = FindFoundationState(PeiServices);
  if (State == nullptr) {
    FoundationTrap();
  }
  return *State;
}

// The services pointer of a record (the address of its Services field).
inline const EFI_PEI_SERVICES **ServicesOf(PeiFoundationState &State) {
  return const_cast<const EFI_PEI_SERVICES **>(&State.Services);
}

// The services pointer kept in the 8 bytes below the interrupt table. The host form has no such
// table: a weak definition answers NULL there, and host tests define their own.
const EFI_PEI_SERVICES **ReadServicesPointerBelowIdt();
VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **PeiServices);

// The record of the running Foundation, found below the interrupt table; traps without one.
inline PeiFoundationState &CurrentFoundationState() {
  return FoundationStateOf(ReadServicesPointerBelowIdt());
}
