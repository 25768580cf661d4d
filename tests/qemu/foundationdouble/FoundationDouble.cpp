// A test double of the PEI Foundation, so that the test machine can be checked before the real
// one exists: it takes SEC's hand-off, builds the hand-off information table in the PEI heap,
// keeps a PPI table, dispatches the PEIMs of the boot volume (TE images run in place) in as many
// passes as their dependency expressions need, moves temporary RAM into memory through SEC's
// temporary RAM support PPI, and calls the DXE IPL PPI. The services a PEIM of these tests does
// not use answer EFI_UNSUPPORTED.
//
// It is built as a PEIM image (the build has no PEI Foundation form yet): SEC calls the shared
// entry point with its hand-off data and PPI list in the places of the file handle and the
// services pointer.
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/runtime/PeimEntry.h"
#include "pi/SecPpis.h"
#include "platform/qemu/ffs/VolumeWalk.h"
#include "platform/qemu/report/MachineReport.h"

// Keeps all its state in one CoreState record on the entry point's stack, and hands out the
// address of that record's Services member as the services pointer, from which the services that
// need state find the record again. PeimMain sets up the record and the hand-off block list,
// installs SEC's PPIs, then repeats passes over the volume until one dispatches nothing.
// MoveAndHandOff then shifts the addresses held in the record and the hand-off table to their new
// places before calling the loader.
PEIM_WITHOUT_LIBRARIES();

namespace {

constexpr UINTN MaxPpis = 64;
constexpr UINTN MaxPeims = 32;
constexpr UINT64 PermanentMemoryBase = 0x1000000; // above the PEI volume, below the DXE one's end

// Lives on the stack, so it moves with temporary RAM. Services and HobList hold absolute addresses
// and have to be set again after the move.
struct CoreState {
  static constexpr UINT64 SignatureValue = 0x43696550; // "PeiC"
  UINT64 Signature;
  EFI_PEI_SERVICES *Services; // its address is the PEI services pointer
  EFI_PEI_SERVICES Table;
  const EFI_SEC_PEI_HAND_OFF *SecCoreData;
  EFI_HOB_HANDOFF_INFO_TABLE *HobList;
  // Descriptors are kept by address, not copied, so they must outlive their installation.
  const EFI_PEI_PPI_DESCRIPTOR *Ppis[MaxPpis];
  UINTN PpiCount;
  const EFI_FFS_FILE_HEADER *Dispatched[MaxPeims];
  UINTN DispatchedCount;
};

// Steps back from the Services member to the record around it. The argument must therefore be the
// address ServicesOf gave out, not the address of a copied pointer.
CoreState &StateOf(const EFI_PEI_SERVICES **PeiServices) {
  auto **Slot = const_cast<EFI_PEI_SERVICES **>(PeiServices);
  return *RecordOfMember<CoreState, &CoreState::Services>(Slot);
}

const EFI_PEI_SERVICES **ServicesOf(CoreState &S) {
  return const_cast<const EFI_PEI_SERVICES **>(&S.Services);
}

// Adds descriptors until one carries the terminate flag. No count bounds the walk, so the last
// entry of List must have that flag.
EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **PeiServices,
                             const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CoreState &S = StateOf(PeiServices);
  for (;; ++List) {
    // A failure here or at the full table leaves the list's earlier entries installed.
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (S.PpiCount == MaxPpis) {
      return EFI_OUT_OF_RESOURCES;
    }
    S.Ppis[S.PpiCount++] = List;
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  CoreState &S = StateOf(PeiServices);
  for (UINTN I = 0; I < S.PpiCount; ++I) {
    // Instance is counted down only on a matching GUID, because the comparison comes first. With
    // Instance 1 and matches at entries 2 and 5, entry 2 lowers it to 0 and entry 5 is returned.
    if (IsSameGuid(S.Ppis[I]->Guid, Guid) && Instance-- == 0) {
      // Both outputs are optional; DependenciesMet passes null for both to ask only whether the
      // PPI exists.
      if (Descriptor != nullptr) {
        *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(S.Ppis[I]);
      }
      if (Ppi != nullptr) {
        *Ppi = S.Ppis[I]->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = StateOf(PeiServices).HobList->BootMode;
  return EFI_SUCCESS;
}

// The mode is stored in the hand-off table itself, so the loader receives the last value set along
// with the block list.
EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  StateOf(PeiServices).HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = StateOf(PeiServices).HobList;
  return EFI_SUCCESS;
}

// Puts the new block where the end marker was and writes a fresh marker behind it. The list
// therefore stays contiguous and terminated after each successful call.
EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                            VOID **Hob) {
  EFI_HOB_HANDOFF_INFO_TABLE *H = StateOf(PeiServices).HobList;
  // Rounds up to a multiple of 8 in 64 bits: 20 becomes 24, while 0xFFFF becomes 0x10000 instead
  // of wrapping to 0.
  UINT64 Size = (static_cast<UINT64>(Length) + 7) & ~7ULL;
  // 0xFFF8 is the largest multiple of 8 that HobLength can hold. A Length of 0 stays 0 and fails
  // the lower bound.
  if (Hob == nullptr || Size < sizeof(EFI_HOB_GENERIC_HEADER) || Size > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  // The free bottom already lies past the end marker, so the space has to cover only the new
  // block.
  if (H->EfiFreeMemoryTop - H->EfiFreeMemoryBottom < Size) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *New = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList);
  // Clears the old end marker and the body, so callers start from zeroed data.
  FillBytes(New, Size, 0);
  New->HobType = Type;
  New->HobLength = static_cast<UINT16>(Size);
  H->EfiEndOfHobList += Size;
  H->EfiFreeMemoryBottom += Size;
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList);
  *End = {.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST,
          .HobLength = sizeof(EFI_HOB_GENERIC_HEADER),
          .Reserved = 0};
  *Hob = New;
  return EFI_SUCCESS;
}

// Pool memory is the body of a block in the hand-off list, so it moves with the heap. The limit
// 0xFFF0 plus the 8-byte header gives 0xFFF8, the most CreateHob accepts.
EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || Size > 0xFFF0) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Hob = nullptr;
  EFI_STATUS Status = CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL,
                                static_cast<UINT16>(Size + sizeof(EFI_HOB_GENERIC_HEADER)), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob) + 1;
  return EFI_SUCCESS;
}

// The boot volume is the only one, so any instance but 0 is not found.
EFI_STATUS EFIAPI FindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                 EFI_PEI_FV_HANDLE *Volume) {
  if (Volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *Volume = StateOf(PeiServices).SecCoreData->BootFirmwareVolumeBase;
  return EFI_SUCCESS;
}

// A null *File starts at the first file. Passing the result back in continues behind it, and *File
// is unchanged when nothing more matches.
EFI_STATUS EFIAPI FindNextFile(const EFI_PEI_SERVICES **, UINT8 Type, EFI_PEI_FV_HANDLE Volume,
                               EFI_PEI_FILE_HANDLE *File) {
  if (Volume == nullptr || File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Base = reinterpret_cast<UINT64>(Volume);
  UINT64 DataSize = 0;
  const auto *F = static_cast<const EFI_FFS_FILE_HEADER *>(*File);
  while ((F = NextFile(Base, F, &DataSize)) != nullptr) {
    // Pad files are skipped even when the caller asks for all types.
    if (F->Type != EFI_FV_FILETYPE_FFS_PAD && (Type == EFI_FV_FILETYPE_ALL || F->Type == Type)) {
      *File = const_cast<EFI_FFS_FILE_HEADER *>(F);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The file's data size, from the header of either size.
UINT64 FileDataSize(const EFI_FFS_FILE_HEADER *F) {
  // The short form is three bytes, lowest first: 0x34, 0x12, 0x00 give 0x1234.
  UINT64 Size = (F->Attributes & FFS_ATTRIB_LARGE_FILE) != 0
                    ? reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(F)->ExtendedSize
                    : (F->Size[0] | F->Size[1] << 8 | F->Size[2] << 16);
  // The stored size counts the header, whose length is the distance to FileData.
  return Size - static_cast<UINT64>(FileData(F) - reinterpret_cast<const UINT8 *>(F));
}

EFI_STATUS EFIAPI FindSectionData(const EFI_PEI_SERVICES **, UINT8 Type, EFI_PEI_FILE_HANDLE File,
                                  VOID **Data) {
  if (File == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *F = static_cast<const EFI_FFS_FILE_HEADER *>(File);
  const UINT8 *Body = nullptr;
  UINT64 Length = 0;
  // The section's length is not passed on, so the caller has to learn the extent from the data
  // itself.
  if (!FindSection(FileData(F), FileDataSize(F), Type, 0, &Body, &Length)) {
    return EFI_NOT_FOUND;
  }
  *Data = const_cast<UINT8 *>(Body);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  MoveBytes(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  FillBytes(Buffer, Size, Value);
}

// The members these tests never call.
EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *,
                               const EFI_PEI_PPI_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, EFI_MEMORY_TYPE, UINTN,
                                EFI_PHYSICAL_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                   EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                   const EFI_STATUS_CODE_DATA *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ResetSystem(const EFI_PEI_SERVICES **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FindFileByName(const EFI_GUID *, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetFileInfo(EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetVolumeInfo(EFI_PEI_FV_HANDLE, EFI_FV_INFO *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterForShadow(EFI_PEI_FILE_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FindSectionData3(const EFI_PEI_SERVICES **, UINT8, UINTN, EFI_PEI_FILE_HANDLE,
                                   VOID **, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetFileInfo2(EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO2 *) {
  return EFI_UNSUPPORTED;
}
// Has no status to return, so it does nothing and comes back to the caller.
VOID EFIAPI ResetSystem2(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {}
EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS, UINTN) {
  return EFI_UNSUPPORTED;
}

// A template that PeimMain copies into the state record, so the table in use moves with the
// record. CpuIo and PciCfg are null and must not be called through.
const EFI_PEI_SERVICES kServices = {
    .Hdr = {.Signature = PEI_SERVICES_SIGNATURE,
            .Revision = PEI_SERVICES_REVISION,
            .HeaderSize = sizeof(EFI_PEI_SERVICES),
            .CRC32 = 0,
            .Reserved = 0},
    .InstallPpi = InstallPpi,
    .ReInstallPpi = ReInstallPpi,
    .LocatePpi = LocatePpi,
    .NotifyPpi = NotifyPpi,
    .GetBootMode = GetBootMode,
    .SetBootMode = SetBootMode,
    .GetHobList = GetHobList,
    .CreateHob = CreateHob,
    .FfsFindNextVolume = FindNextVolume,
    .FfsFindNextFile = FindNextFile,
    .FfsFindSectionData = FindSectionData,
    .InstallPeiMemory = InstallPeiMemory,
    .AllocatePages = AllocatePages,
    .AllocatePool = AllocatePool,
    .CopyMem = CopyMem,
    .SetMem = SetMem,
    .ReportStatusCode = ReportStatusCode,
    .ResetSystem = ResetSystem,
    .CpuIo = nullptr,
    .PciCfg = nullptr,
    .FfsFindFileByName = FindFileByName,
    .FfsGetFileInfo = GetFileInfo,
    .FfsGetVolumeInfo = GetVolumeInfo,
    .RegisterForShadow = RegisterForShadow,
    .FindSectionData3 = FindSectionData3,
    .FfsGetFileInfo2 = GetFileInfo2,
    .ResetSystem2 = ResetSystem2,
    .FreePages = FreePages,
};

// A dependency expression of PUSH, AND, OR, NOT, TRUE, FALSE and END; anything else (or a
// malformed one) is never satisfied.
BOOLEAN DependenciesMet(CoreState &S, const UINT8 *Expression, UINT64 Length) {
  // Evaluated as postfix. With A installed and B not, PUSH A, PUSH B, NOT, AND, END leaves true;
  // true, false; true, true; then true, which END returns.
  BOOLEAN Stack[16];
  UINTN Top = 0;
  for (UINT64 At = 0; At < Length;) {
    UINT8 Op = Expression[At++];
    // A GUID cut off by the end of the expression, or a full stack, falls through to the final
    // FALSE.
    if (Op == 0x02 && At + sizeof(EFI_GUID) <= Length && Top < 16) {
      EFI_GUID G;
      // Copied out because the operand follows a one-byte opcode and may be unaligned.
      MoveBytes(&G, Expression + At, sizeof(G));
      At += sizeof(G);
      Stack[Top++] = LocatePpi(ServicesOf(S), &G, 0, nullptr, nullptr) == EFI_SUCCESS;
    } else if ((Op == 0x03 || Op == 0x04) && Top >= 2) {
      // The upper value is popped and the result overwrites the lower one, so the depth falls by
      // one.
      BOOLEAN B = Stack[--Top];
      Stack[Top - 1] = Op == 0x03 ? (Stack[Top - 1] && B) : (Stack[Top - 1] || B);
    } else if (Op == 0x05 && Top >= 1) {
      Stack[Top - 1] = !Stack[Top - 1];
    } else if ((Op == 0x06 || Op == 0x07) && Top < 16) {
      Stack[Top++] = Op == 0x06;
    } else if (Op == 0x08) {
      // Exactly one value must remain; leftovers count as malformed.
      return Top == 1 && Stack[0];
    } else {
      return FALSE;
    }
  }
  return FALSE;
}

BOOLEAN AlreadyDispatched(const CoreState &S, const EFI_FFS_FILE_HEADER *F) {
  for (UINTN I = 0; I < S.DispatchedCount; ++I) {
    if (S.Dispatched[I] == F) {
      return TRUE;
    }
  }
  return FALSE;
}

// Runs the PEIM in F when its dependencies are met; TRUE when it ran.
BOOLEAN DispatchPeim(CoreState &S, const EFI_FFS_FILE_HEADER *F) {
  const UINT8 *Body = nullptr;
  UINT64 Length = 0;
  // A file without a dependency section is ready at once. Returning FALSE leaves the file
  // unrecorded, so a later pass tries it again.
  if (FindSection(FileData(F), FileDataSize(F), EFI_SECTION_PEI_DEPEX, 0, &Body, &Length) &&
      !DependenciesMet(S, Body, Length)) {
    return FALSE;
  }
  // Refusing without reporting progress lets the dispatch loop end when the table is full.
  if (S.DispatchedCount == MaxPeims) {
    return FALSE;
  }
  // Recorded before the image is checked or entered, so a file that cannot run here is settled too
  // and not retried.
  S.Dispatched[S.DispatchedCount++] = F;
  if (!FindSection(FileData(F), FileDataSize(F), EFI_SECTION_TE, 0, &Body, &Length) ||
      Length < sizeof(EFI_TE_IMAGE_HEADER)) {
    return TRUE;
  }
  const auto *Te = reinterpret_cast<const EFI_TE_IMAGE_HEADER *>(Body);
  // The TE header replaces StrippedSize bytes of the original headers, so image offsets shift by
  // the difference. With 0x200 stripped and a 40-byte header, Adjust is 0x1D8 and an entry at
  // 0x1000 lies at Body + 0xE28.
  UINT64 Adjust = Te->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  // The image is not relocated, so it must be linked for the address where it lies. An entry point
  // below Adjust wraps to a huge value and fails the length check as well.
  if (Te->Signature != EFI_TE_IMAGE_HEADER_SIGNATURE || Te->Machine != 0x8664 ||
      Te->ImageBase + Adjust != reinterpret_cast<UINT64>(Body) ||
      Te->AddressOfEntryPoint - Adjust >= Length) {
    return TRUE; // not an image that runs here
  }
  auto Entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(reinterpret_cast<UINT64>(Body) +
                                                       Te->AddressOfEntryPoint - Adjust);
  // The PEIM's status is ignored; a failed one stays dispatched.
  Entry(const_cast<EFI_FFS_FILE_HEADER *>(F), ServicesOf(S));
  return TRUE;
}

// On x64, PEI code finds the services pointer in the 8 bytes just below the interrupt table, so
// that slot must be writable. The structure is packed because sidt stores a 2-byte limit directly
// followed by an 8-byte base.
VOID WriteServicesPointerBelowIdt(const EFI_PEI_SERVICES **Pointer) {
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT64 Base;
  } Idtr;
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  *reinterpret_cast<UINT64 *>(Idtr.Base - sizeof(UINT64)) = reinterpret_cast<UINT64>(Pointer);
}

// Moves temporary RAM into memory through SEC's PPI and finishes the phase on the moved stack;
// never returns. The state record is read from its moved copy only.
[[noreturn]] __attribute__((noinline)) VOID MoveAndHandOff(CoreState *Old) {
  const EFI_SEC_PEI_HAND_OFF *Sec = Old->SecCoreData;
  auto TempBase = reinterpret_cast<UINT64>(Sec->TemporaryRamBase);
  UINT64 Half = Sec->TemporaryRamSize / 2;
  EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Support = nullptr;
  // Without the support PPI both shifts stay 0, and the adjustments below leave everything in
  // place.
  UINT64 StackShift = 0;
  UINT64 HeapShift = 0;
  if (LocatePpi(ServicesOf(*Old), &EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID, 0, nullptr,
                reinterpret_cast<VOID **>(&Support)) == EFI_SUCCESS) {
    Support->TemporaryRamMigration(ServicesOf(*Old), TempBase, PermanentMemoryBase,
                                   Sec->TemporaryRamSize);
    // The halves swap places: the upper one, with the stack, goes to the bottom of the new range,
    // and the heap goes above it. For a base of 0x800000 and a size of 0x20000, stack address
    // 0x818000 becomes 0x1008000 and heap address 0x800100 becomes 0x1010100.
    StackShift = PermanentMemoryBase - (TempBase + Half);
    HeapShift = PermanentMemoryBase + Half - TempBase;
  }
  // Old still holds the address from before the move, so the copy is reached by adding the stack's
  // shift.
  auto *S = reinterpret_cast<CoreState *>(reinterpret_cast<UINT64>(Old) + StackShift);
  // The copied pointer still leads to the old table, so it is redirected before the services are
  // used through S.
  S->Services = &S->Table;
  S->HobList = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(reinterpret_cast<UINT64>(S->HobList) +
                                                              HeapShift);
  EFI_HOB_HANDOFF_INFO_TABLE *H = S->HobList;
  // These fields are absolute addresses, unlike the blocks' own links, which are lengths and need
  // no change.
  H->EfiMemoryBottom += HeapShift;
  H->EfiMemoryTop += HeapShift;
  H->EfiFreeMemoryBottom += HeapShift;
  H->EfiFreeMemoryTop += HeapShift;
  H->EfiEndOfHobList += HeapShift;
  // The slot still names the old record, so it is rewritten before temporary RAM is given up.
  WriteServicesPointerBelowIdt(ServicesOf(*S));
  EFI_PEI_TEMPORARY_RAM_DONE_PPI *Done = nullptr;
  // Comes after the addresses above are shifted, since temporary RAM may be gone once this call
  // returns.
  if (LocatePpi(ServicesOf(*S), &EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID, 0, nullptr,
                reinterpret_cast<VOID **>(&Done)) == EFI_SUCCESS) {
    Done->TemporaryRamDone();
  }
  EFI_DXE_IPL_PPI *Loader = nullptr;
  if (LocatePpi(ServicesOf(*S), &EFI_DXE_IPL_PPI_GUID, 0, nullptr,
                reinterpret_cast<VOID **>(&Loader)) == EFI_SUCCESS) {
    EFI_PEI_HOB_POINTERS Hobs;
    Hobs.Raw = reinterpret_cast<UINT8 *>(S->HobList);
    Loader->Entry(Loader, &S->Services, Hobs);
  }
  // Reached when no loader is installed or when its Entry returns; ExitMachine then ends the run.
  WriteSerialText("PEI: no DXE IPL PPI\r\n");
  ExitMachine(MachineExit::NoDxeLoader);
}

} // namespace

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  const auto *Sec = static_cast<const EFI_SEC_PEI_HAND_OFF *>(FileHandle);
  const auto *SecPpis = reinterpret_cast<const EFI_PEI_PPI_DESCRIPTOR *>(PeiServices);
  CoreState S;
  // Zeroing also starts both counts at 0.
  FillBytes(&S, sizeof(S), 0);
  S.Signature = CoreState::SignatureValue;
  S.Table = kServices;
  S.Services = &S.Table;
  S.SecCoreData = Sec;
  // Set before dispatch, so a PEIM can fetch the services pointer from the slot.
  WriteServicesPointerBelowIdt(ServicesOf(S));

  auto Heap = reinterpret_cast<UINT64>(Sec->PeiTemporaryRamBase);
  // The table takes 56 bytes and the 8-byte end marker follows, so the list ends at Heap + 56 and
  // free memory starts at Heap + 64. CreateHob relies on this gap of one marker.
  auto *H = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Heap);
  *H = {.Header = {.HobType = EFI_HOB_TYPE_HANDOFF,
                   .HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE),
                   .Reserved = 0},
        .Version = EFI_HOB_HANDOFF_TABLE_VERSION,
        .BootMode = BOOT_WITH_FULL_CONFIGURATION,
        .EfiMemoryTop = Heap + Sec->PeiTemporaryRamSize,
        .EfiMemoryBottom = Heap,
        .EfiFreeMemoryTop = Heap + Sec->PeiTemporaryRamSize,
        .EfiFreeMemoryBottom = Heap + sizeof(*H) + sizeof(EFI_HOB_GENERIC_HEADER),
        .EfiEndOfHobList = Heap + sizeof(*H)};
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList) = {
      .HobType = EFI_HOB_TYPE_END_OF_HOB_LIST,
      .HobLength = sizeof(EFI_HOB_GENERIC_HEADER),
      .Reserved = 0};
  S.HobList = H;
  // Done before dispatch, so that dependency expressions can name SEC's PPIs and the later move
  // can find its support PPI.
  if (SecPpis != nullptr) {
    InstallPpi(ServicesOf(S), SecPpis);
  }
  WriteSerialText("PEI: dispatching\r\n");
  auto Volume = reinterpret_cast<UINT64>(Sec->BootFirmwareVolumeBase);
  // If A needs a PPI from B, which lies behind it, pass one runs B, pass two runs A, and pass
  // three finds nothing and ends the loop. Each further pass needs a newly recorded file, so
  // MaxPeims bounds the loop.
  for (BOOLEAN Progress = TRUE; Progress;) {
    Progress = FALSE;
    UINT64 DataSize = 0;
    for (const EFI_FFS_FILE_HEADER *F = NextFile(Volume, nullptr, &DataSize); F != nullptr;
         F = NextFile(Volume, F, &DataSize)) {
      if (F->Type == EFI_FV_FILETYPE_PEIM && !AlreadyDispatched(S, F) && DispatchPeim(S, F)) {
        Progress = TRUE;
      }
    }
  }
  // Does not return, so this frame and the record in it stay alive through the hand-off.
  MoveAndHandOff(&S);
}
