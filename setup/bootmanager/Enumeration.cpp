// Enumerated boot options: one candidate per bootable device (whole block devices, file systems
// without block I/O, load-file producers), tagged as made by enumeration, compared with the
// stored Boot#### options so that those of vanished devices go and new devices get one. Options
// without the tag belong to people and are left alone.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "pi/FirmwareVolume2.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace {

// Builds the list of boot options the present hardware offers and brings the stored Boot####
// variables into line with it. EnumerateBootOptions gathers candidates from three handle searches;
// RefreshEnumeratedBootOptions tags them, lets an override protocol replace the list, then deletes
// stale options before it stores new ones. Both steps compare through FindLoadOptionInArray, so a
// different description, path or tag makes a different option. The arrays are pool memory and go
// back through FreeLoadOptionArray.
constexpr UINT32 kLoadOptionActive = 0x00000001;

// The handles carrying Protocol; NULL with Count 0 when there are none.
EFI_HANDLE *HandlesWith(const EFI_GUID &Protocol, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  // The array is pool memory that passes to the caller, which here puts it in a PoolPointer.
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID *>(&Protocol), nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// Adds a candidate for Handle to *Options; FALSE when memory runs out.
BOOLEAN AddCandidate(EFI_HANDLE Handle, LoadOptionRecord **Options, UINTN *Count) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  // A handle without a device path gives a boot option nothing to name, so it is passed over
  // without counting as a failure.
  if (Path == nullptr) {
    return TRUE;
  }
  PoolPointer<CHAR16> Description(BuildBootOptionDescription(Handle));
  if (!Description) {
    return FALSE;
  }
  // Makes room for one more record: with *Count at 2, two records are carried over and the third
  // slot is new. *Options changes only once this has worked.
  VOID *Grown = ResizePool(*Count * sizeof(LoadOptionRecord),
                           (*Count + 1) * sizeof(LoadOptionRecord), *Options);
  if (Grown == nullptr) {
    return FALSE;
  }
  *Options = static_cast<LoadOptionRecord *>(Grown);
  // The count goes up after the record is filled, so a failed fill leaves a spare slot that nobody
  // reads or frees.
  if (EFI_ERROR(FillLoadOption(&(*Options)[*Count], kLoadOptionNumberUnassigned, LoadOptionKindBoot,
                               kLoadOptionActive, Description.Get(), Path, nullptr, 0))) {
    return FALSE;
  }
  ++*Count;
  return TRUE;
}

// A legacy BBS path starts with its BBS node, so looking at the first node is enough.
BOOLEAN IsLegacyBootPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return GetNodeType(Path) == BBS_DEVICE_PATH && GetNodeSubType(Path) == BBS_BBS_DP;
}

} // namespace

// The tag must be the whole optional data. Longer data that merely begins with the tag belongs to
// somebody else's option.
BOOLEAN IsEnumeratedBootOption(const LoadOptionRecord *Option) {
  return Option != nullptr && Option->OptionalDataSize == sizeof(EFI_GUID) &&
         Option->OptionalData != nullptr &&
         IsSameGuid(reinterpret_cast<const EFI_GUID *>(Option->OptionalData),
                    &kEnumeratedBootOptionTag);
}

BOOLEAN IsSetupApplicationPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return FALSE;
  }
  // LocateDevicePath moves this pointer past the volume's nodes, which leaves the node with the
  // file name to look at.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(
          const_cast<EFI_GUID *>(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), &Remaining, &Handle))) {
    return FALSE;
  }
  const EFI_GUID *File = GetFirmwareFileNameOfNode(Remaining);
  return File != nullptr && IsSameGuid(File, &kSetupApplicationFileGuid);
}

UINTN FindBootOptionNumber(const LoadOptionRecord *Option) {
  // A number in the record counts only if the variable under it still holds the same option, since
  // the number may have gone to another one. Failing that, the stored options are searched by
  // content.
  if (Option->Number != kLoadOptionNumberUnassigned) {
    CHAR16 Name[21];
    FormatOptionVariableName(Name, LoadOptionKindBoot, Option->Number);
    LoadOptionRecord Stored;
    if (!EFI_ERROR(ReadGlobalLoadOption(Name, &Stored))) {
      // The kind is that of the name; compare the rest as the array search does.
      Stored.Kind = Option->Kind;
      BOOLEAN Same = FindLoadOptionInArray(Option, &Stored, 1) == 0;
      ReleaseLoadOption(&Stored);
      if (Same) {
        return Option->Number;
      }
    }
  }
  UINTN Count = 0;
  LoadOptionRecord *Options = GetLoadOptionsOfKind(&Count, LoadOptionKindBoot);
  UINTN Index = FindLoadOptionInArray(Option, Options, Count);
  // Options is indexed on a hit alone, because it is NULL when no boot option is stored.
  UINTN Number = Index == kLoadOptionNotFound ? kLoadOptionNumberUnassigned : Options[Index].Number;
  FreeLoadOptionArray(Options, Count);
  return Number;
}

LoadOptionRecord *EnumerateBootOptions(UINTN *Count) {
  LoadOptionRecord *Options = nullptr;
  *Count = 0;
  UINTN HandleCount = 0;
  // Whole block devices, removable ones first.
  {
    PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &HandleCount));
    // Two passes over the same handles put removable media ahead of fixed disks, and new options
    // are later stored in this list order.
    static const BOOLEAN kPasses[] = {TRUE, FALSE};
    for (BOOLEAN Removable : kPasses) {
      for (UINTN I = 0; I < HandleCount; ++I) {
        EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
        if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handles[I], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                         reinterpret_cast<VOID **>(&BlockIo)))) {
          continue;
        }
        const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
        // Partitions are left out because the whole disk stands for them: ExpandMediaPath finds
        // their file systems from its path. Removable drives without a medium are left out too.
        if (Media->LogicalPartition || Media->RemovableMedia != Removable ||
            (Media->RemovableMedia && !Media->MediaPresent)) {
          continue;
        }
        AddCandidate(Handles[I], &Options, Count);
      }
    }
  }
  // File systems that are not on a block device (host folders, for one).
  {
    PoolPointer<EFI_HANDLE> Handles(
        HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &HandleCount));
    for (UINTN I = 0; I < HandleCount; ++I) {
      VOID *BlockIo = nullptr;
      // Failure is the wanted answer here: a file system with block I/O is left to the search
      // above.
      if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handles[I], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                       &BlockIo))) {
        AddCandidate(Handles[I], &Options, Count);
      }
    }
  }
  {
    PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID, &HandleCount));
    for (UINTN I = 0; I < HandleCount; ++I) {
      if (!IsSetupApplicationPath(GetHandleDevicePath(Handles[I]))) {
        AddCandidate(Handles[I], &Options, Count);
      }
    }
  }
  // This waits for the end of the three searches, since equal descriptions may come from different
  // ones.
  MakeDescriptionsUnique(Options, *Count);
  return Options;
}

VOID RefreshEnumeratedBootOptions() {
  UINTN Count = 0;
  LoadOptionRecord *Enumerated = EnumerateBootOptions(&Count);
  for (UINTN I = 0; I < Count; ++I) {
    // The comparisons below include the optional data, so a candidate must carry the tag before it
    // can match its stored twin.
    Enumerated[I].OptionalData =
        static_cast<UINT8 *>(DuplicateIntoPool(sizeof(EFI_GUID), &kEnumeratedBootOptionTag));
    Enumerated[I].OptionalDataSize = Enumerated[I].OptionalData != nullptr ? sizeof(EFI_GUID) : 0;
  }
  BOOT_OPTION_REFRESH_OVERRIDE_PROTOCOL *Override = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(
          const_cast<EFI_GUID *>(&kBootOptionRefreshOverrideGuid), nullptr,
          reinterpret_cast<VOID **>(&Override))) &&
      Override != nullptr) {
    LoadOptionRecord *Adjusted = nullptr;
    UINTN AdjustedCount = 0;
    // On success the override's list takes the place of the enumerated one and is freed in its
    // stead at the end.
    if (!EFI_ERROR(Override->AdjustBootOptions(Enumerated, Count, &Adjusted, &AdjustedCount))) {
      FreeLoadOptionArray(Enumerated, Count);
      Enumerated = Adjusted;
      Count = AdjustedCount;
    }
  }
  UINTN StoredCount = 0;
  LoadOptionRecord *Stored = GetLoadOptionsOfKind(&StoredCount, LoadOptionKindBoot);
  for (UINTN I = 0; I < StoredCount; ++I) {
    // Legacy BBS options are spared because the enumeration does not look for them, and they would
    // seem to have vanished at each refresh.
    if (IsEnumeratedBootOption(&Stored[I]) && !IsLegacyBootPath(Stored[I].FilePath) &&
        FindLoadOptionInArray(&Stored[I], Enumerated, Count) == kLoadOptionNotFound) {
      DeleteLoadOption(Stored[I].Number, LoadOptionKindBoot);
    }
  }
  for (UINTN I = 0; I < Count; ++I) {
    // Stored still lists the options just deleted. That does not matter: they went because no
    // candidate equals them, so they cannot match here.
    if (FindLoadOptionInArray(&Enumerated[I], Stored, StoredCount) == kLoadOptionNotFound) {
      // InsertOptionNumber cuts this huge position down to the end of the order, so new devices
      // line up behind existing choices.
      StoreNewLoadOption(&Enumerated[I], ~UINTN(0));
    }
  }
  if (Stored != nullptr) {
    FreeLoadOptionArray(Stored, StoredCount);
  }
  if (Enumerated != nullptr) {
    FreeLoadOptionArray(Enumerated, Count);
  }
}
