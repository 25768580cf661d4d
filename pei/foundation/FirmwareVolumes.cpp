// Firmware volumes, files and sections.
//
// Volumes are read where they lie and every length in them is checked against its container
// before it is followed: a file or section that does not fit, a deleted file shorter than its
// header, a volume shorter than a file header or a GUID-defined section whose data offset lies
// outside it is taken for corruption and ends the search, so a damaged volume can neither loop
// a walk nor lead it outside the volume. Extracted encapsulations are kept in the state's
// 16-slot cache (round robin), so a file searched twice is extracted once.
#include "pei/foundation/FirmwareVolumes.h"

#include "commonlib/memory/Memory.h"
#include "pei/checksum/Checksum.h"
#include "pei/foundation/Dependency.h"
#include "pei/foundation/PpiDatabase.h"
#include "pei/foundation/VolumeInfo.h"

namespace {

// Provides the volume PPI for FFS2 and FFS3 volumes, keeps the list of known volumes, and
// implements PEI services that pass calls on to a volume's own PPI. An announced volume enters
// through AddVolumeFromFvInfo, is recorded by AppendVolume, and has the volume images inside it
// announced by PublishEmbeddedVolume; one whose format has no PPI waits in UnknownFormatVolumes
// until AddVolumesOfNewFormat takes it up. Lookups walk files with FindFileWorker and sections
// with FindSectionInFile. File handles are plain addresses, so FindVolumeOfFile recovers the
// volume from the list. InitializeVolumes has to come first, because it installs the PPIs and
// registers for announcements.
constexpr UINT64 kVolumeGrowth = 8;
constexpr UINT64 kUnknownGrowth = 8;
// FindSectionInFile gives up when Depth exceeds this, so depths 0 to 16 are searched. This bounds
// the recursion through nested encapsulations.
constexpr UINTN kMaxSectionDepth = 16;
// These states are compared for equality with what FileState returns, which is a single bit
// already corrected for erase polarity. They are not meant to be tested against the raw State
// byte.
constexpr UINT8 kFileHeaderInvalid = 0x20;
constexpr UINT8 kFileDeleted = 0x10;
constexpr UINT8 kFileMarkedForUpdate = 0x08;
constexpr UINT8 kFileDataValid = 0x04;
constexpr UINT8 kFileHeaderConstruction = 0x01;
constexpr UINT8 kAttribFixed = 0x04;
// Selects the second row of the alignment table in FileInfoWorker, for alignments of 128 KB and
// more.
constexpr UINT8 kAttribDataAlignment2 = 0x02;
constexpr UINT8 kAttribChecksum = 0x40;
// An extension header entry of this type carries a 32-bit used size behind its 4-byte entry
// header.
constexpr UINT16 kUsedSizeEntryType = 0x03;

// Members of both instances ------------------------------------------------------------------

EFI_STATUS EFIAPI ProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI *, VOID *Buffer, UINTN,
                                EFI_PEI_FV_HANDLE *FvHandle);
EFI_STATUS EFIAPI FindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_FV_FILETYPE SearchType,
                                 EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI FindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI *, const EFI_GUID *FileName,
                                 EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI GetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                              EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI GetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FV_HANDLE FvHandle,
                                EFI_FV_INFO *VolumeInfo);
EFI_STATUS EFIAPI FindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                    EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                    VOID **SectionData);
EFI_STATUS EFIAPI GetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                               EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI FindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                     EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                     UINT32 *AuthenticationStatus);

// Both instances share these functions. A member that must tell FFS2 from FFS3 either goes back to
// the enclosing instance through InstanceOf, or, as the file search does, looks at the volume's
// file system GUID.
constexpr EFI_PEI_FIRMWARE_VOLUME_PPI kMembers = {
    .ProcessVolume = ProcessVolume,
    .FindFileByType = FindFileByType,
    .FindFileByName = FindFileByName,
    .GetFileInfo = GetFileInfo,
    .GetVolumeInfo = GetVolumeInfo,
    .FindSectionByType = FindSectionByType,
    .GetFileInfo2 = GetFileInfo2,
    .FindSectionByType2 = FindSectionByType2,
    .Signature = kFvPpiSignature,
    .Revision = kFvPpiRevision,
};

// InstanceOf steps back two UINT64 from the Ppi member, so Signature and IsFfs3 must fill exactly
// the 16 bytes in front of it. Changing the layout of FvPpiInstance means changing that arithmetic
// too.
const FvPpiInstance kFfs2 = {
    .Signature = FvPpiInstance::SignatureValue, .IsFfs3 = 0, .Ppi = kMembers};
const FvPpiInstance kFfs3 = {
    .Signature = FvPpiInstance::SignatureValue, .IsFfs3 = 1, .Ppi = kMembers};

// Each descriptor ends its own list because they are installed and replaced one at a time. Each is
// published under the file system GUID itself, so looking up a volume's format GUID leads straight
// to the PPI that reads it.
const EFI_PEI_PPI_DESCRIPTOR kFvPpiDescriptors[2] = {
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     .Guid = &EFI_FIRMWARE_FILE_SYSTEM2_GUID,
     .Ppi = const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&kFfs2.Ppi)},
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     .Guid = &EFI_FIRMWARE_FILE_SYSTEM3_GUID,
     .Ppi = const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&kFfs3.Ppi)},
};

// Here the two entries form one list, so only the last carries the terminate flag. Both lead to
// the same callback, which tells the two forms apart by the descriptor's GUID.
const EFI_PEI_NOTIFY_DESCRIPTOR kFvInfoNotifies[2] = {
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK,
     .Guid = &EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID,
     .Notify = AddVolumeFromFvInfo},
    {.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     .Guid = &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID,
     .Notify = AddVolumeFromFvInfo},
};

// The instance behind a volume PPI pointer, or NULL for a foreign one.
const FvPpiInstance *InstanceOf(const EFI_PEI_FIRMWARE_VOLUME_PPI *This) {
  if (This == nullptr) {
    return nullptr;
  }
  // The PPI pointer is the address of a member, not of the instance: a Ppi at 0x1010 belongs to an
  // instance at 0x1000. The signature then decides whether that address really holds an instance.
  const auto *I = reinterpret_cast<const FvPpiInstance *>(reinterpret_cast<const UINT8 *>(This) -
                                                          2 * sizeof(UINT64));
  return I->Signature == FvPpiInstance::SignatureValue ? I : nullptr;
}

// Has to be asked before GetFileInfo2 or FindSectionByType2 is called through a volume's PPI,
// which may come from another producer. The revision must match exactly; any other value counts as
// lacking these members.
BOOLEAN HasSecondForms(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return Ppi->Signature == kFvPpiSignature && Ppi->Revision == kFvPpiRevision;
}

// Files --------------------------------------------------------------------------------------

const EFI_FIRMWARE_VOLUME_HEADER *HeaderOf(EFI_PEI_FV_HANDLE FvHandle) {
  return static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(FvHandle);
}

// Decides whether large files are reported at all: FindFileWorker steps over them in a volume of
// another format.
BOOLEAN IsFfs3Volume(const EFI_FIRMWARE_VOLUME_HEADER *Fv) {
  return IsSameGuid(&Fv->FileSystemGuid, &EFI_FIRMWARE_FILE_SYSTEM3_GUID);
}

BOOLEAN IsLargeFile(const EFI_FFS_FILE_HEADER *F) {
  return (F->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
}

// The size also tells how many bytes must be present before FileSize may be called, since a large
// file keeps its size behind the ordinary header.
UINT64 FileHeaderSize(const EFI_FFS_FILE_HEADER *F) {
  return IsLargeFile(F) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

// The size counts the header as well as the contents. The 24-bit form is little-endian: bytes
// 0x34, 0x12, 0x00 give 0x1234. For a large file the extended header must already be known to lie
// inside the volume.
UINT64 FileSize(const EFI_FFS_FILE_HEADER *F) {
  if (IsLargeFile(F)) {
    return reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(F)->ExtendedSize;
  }
  return F->Size[0] | static_cast<UINT64>(F->Size[1]) << 8 | static_cast<UINT64>(F->Size[2]) << 16;
}

// The file's state: the highest set bit of State, after inverting it for erase polarity 1.
UINT8 FileState(BOOLEAN ErasePolarity, const EFI_FFS_FILE_HEADER *F) {
  // With polarity 1, a State byte of 0xF8 inverts to 0x07, whose highest bit is 0x04: the data is
  // valid. The cast drops the upper bits that integer promotion adds to the inverted value.
  UINT8 State = ErasePolarity ? static_cast<UINT8>(~F->State) : F->State;
  UINT8 Highest = 0x80;
  // When no bit is set, as in erased space, the shift runs down to 0 and 0 is returned.
  // FindFileWorker takes that for the end of the files.
  while (Highest != 0 && (State & Highest) == 0) {
    Highest >>= 1;
  }
  return Highest;
}

// Size must be at least the header size and must lie inside the volume, because the contents are
// summed up to it. FindFileWorker checks both before calling.
BOOLEAN FileChecksumsHold(const EFI_FFS_FILE_HEADER *F, UINT64 Size) {
  UINT8 Header[sizeof(EFI_FFS_FILE_HEADER2)];
  const UINT64 HeaderSize = FileHeaderSize(F);
  // The header is summed in a copy so that two of its bytes can be cleared without touching the
  // volume. They are not covered by the header checksum.
  MoveBytes(Header, F, HeaderSize);
  Header[0x11] = 0; // file checksum
  Header[0x17] = 0; // state
  if (SumBytesModulo256(Header, HeaderSize) != 0) {
    return FALSE;
  }
  // A file without the checksum attribute holds the fixed value 0xAA in place of a sum, so its
  // contents are not verified.
  if ((F->Attributes & kAttribChecksum) == 0) {
    return F->FileChecksum == 0xAA;
  }
  // The stored byte must bring the sum of the contents to zero: contents summing to 0x30 need
  // 0xD0. Empty contents need 0.
  return F->FileChecksum ==
         GetZeroSumByte(reinterpret_cast<const UINT8 *>(F) + HeaderSize, Size - HeaderSize);
}

// Offset of the first file: after the header, or after the extension header when there is one;
// 0 when these do not fit the volume.
UINT64 FirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *Fv) {
  UINT64 Offset = Fv->HeaderLength;
  if (Fv->ExtHeaderOffset != 0) {
    if (static_cast<UINT64>(Fv->ExtHeaderOffset) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) >
        Fv->FvLength) {
      return 0;
    }
    UINT32 ExtSize = 0; // the extension header need not be aligned
    MoveBytes(&ExtSize,
              reinterpret_cast<const UINT8 *>(Fv) + Fv->ExtHeaderOffset +
                  __builtin_offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize),
              sizeof(ExtSize));
    Offset = static_cast<UINT64>(Fv->ExtHeaderOffset) + ExtSize;
  }
  // Files start on 8-byte boundaries counted from the volume's start. An extension header at 0x60
  // of size 0x1A ends at 0x7A, so the first file is at 0x80.
  Offset = (Offset + 7) & ~7ULL;
  // 0 can stand for failure because an offset inside the volume header is refused anyway. An
  // offset equal to FvLength is let through; the walk in FindFileWorker then finds nothing.
  return Offset < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Offset > Fv->FvLength ? 0 : Offset;
}

// Pad files are ruled out first, so even a search for all types does not report them.
// kSearchDispatchable is not a type stored in a file but a request for three types at once.
BOOLEAN TypeMatches(EFI_FV_FILETYPE SearchType, EFI_FV_FILETYPE Type) {
  if (Type == EFI_FV_FILETYPE_FFS_PAD) {
    return FALSE;
  }
  if (SearchType == kSearchDispatchable) {
    return Type == EFI_FV_FILETYPE_PEIM || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
           Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  }
  return SearchType == EFI_FV_FILETYPE_ALL || SearchType == Type;
}

// Sections -----------------------------------------------------------------------------------

UINT64 Size24(const EFI_COMMON_SECTION_HEADER *S) {
  return S->Size[0] | static_cast<UINT64>(S->Size[1]) << 8 | static_cast<UINT64>(S->Size[2]) << 16;
}

// Looks through one encapsulation's output (cached or new).
EFI_STATUS SearchOutput(PeiFoundationState &State, EFI_SECTION_TYPE SectionType, UINTN *Remaining,
                        const VOID *Output, UINT64 OutputSize, UINT32 OuterStatus, VOID **Found,
                        UINT32 *AuthenticationStatus, BOOLEAN IsFfs3, UINTN Depth) {
  // Remaining is handed on by pointer, so matches inside the encapsulation count towards the same
  // instance number as those outside. A failed search may therefore still have lowered it. On
  // success the statuses of the nested levels are combined with OR, so a flag raised at an outer
  // level is kept.
  UINT32 Inner = 0;
  EFI_STATUS Status =
      FindSectionInFile(State, SectionType, Remaining, static_cast<const UINT8 *>(Output),
                        OutputSize, Found, &Inner, IsFfs3, Depth + 1);
  if (!EFI_ERROR(Status)) {
    *AuthenticationStatus = OuterStatus | Inner;
  }
  return Status;
}

// Extracts a compressed or GUID-defined section. EFI_NOT_FOUND skips it; EFI_VOLUME_CORRUPTED
// ends the search.
EFI_STATUS Extract(PeiFoundationState &State, const EFI_COMMON_SECTION_HEADER *Section,
                   UINT64 SectionSize, UINT64 HeaderSize, VOID **Output, UINT64 *OutputSize,
                   UINT32 *Status) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  *Status = 0;
  if (Section->Type == EFI_SECTION_GUID_DEFINED) {
    // The GUID-defined fields must fit in the section before they are copied. The copy is needed
    // because a section inside an extracted output may be misaligned.
    if (SectionSize < HeaderSize + sizeof(EFI_GUID_DEFINED_SECTION_FIELDS)) {
      return EFI_VOLUME_CORRUPTED;
    }
    EFI_GUID_DEFINED_SECTION_FIELDS Fields;
    MoveBytes(&Fields, reinterpret_cast<const UINT8 *>(Section) + HeaderSize, sizeof(Fields));
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extractor = nullptr;
    // An extractor is used whenever one is present, even if the section's attributes do not demand
    // processing. It receives the whole section including its header and supplies the
    // authentication status itself.
    if (IsGuidedSectionExtractorPresent(State, &Fields.SectionDefinitionGuid, &Extractor)) {
      UINTN Size = 0;
      VOID *Out = nullptr;
      if (EFI_ERROR(Extractor->ExtractSection(Extractor, Section, &Out, &Size, Status)) ||
          Out == nullptr) {
        // A failing extractor only costs this section. The caller goes on with the section behind
        // it.
        return EFI_NOT_FOUND;
      }
      *Output = Out;
      *OutputSize = Size;
      return EFI_SUCCESS;
    }
    // Without an extractor, data that needs processing cannot be read, so the section is skipped.
    // Other data can be used in place, as below.
    if ((Fields.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) {
      return EFI_NOT_FOUND;
    }
    // The data must lie behind this section's own header and inside it: an offset pointing back
    // at the header would find the same section again, one past its end would underflow.
    if (Fields.DataOffset < HeaderSize + sizeof(Fields) || Fields.DataOffset > SectionSize) {
      return EFI_VOLUME_CORRUPTED;
    }
    *Output = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(Section) + Fields.DataOffset);
    *OutputSize = SectionSize - Fields.DataOffset;
    // The section carries authentication data, but no extractor has looked at it, so it is
    // reported as signed and not tested. AuthorizePeim turns that combination into a security
    // violation when there is no security PPI, and FindSectionInFile does not cache such an
    // output.
    if ((Fields.Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      *Status |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    return EFI_SUCCESS;
  }
  // The caller passes just two types, so whatever is not GUID-defined is a compression section. A
  // missing decompression PPI skips the section instead of ending the search.
  EFI_PEI_DECOMPRESS_PPI *Decompress = nullptr;
  if (LocatePpi(Services, &EFI_PEI_DECOMPRESS_PPI_GUID, 0, nullptr,
                reinterpret_cast<VOID **>(&Decompress)) != EFI_SUCCESS ||
      Decompress == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  VOID *Out = nullptr;
  if (EFI_ERROR(Decompress->Decompress(Decompress, Section, &Out, &Size)) || Out == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Output = Out;
  *OutputSize = Size;
  return EFI_SUCCESS;
}

// Volumes ------------------------------------------------------------------------------------

EFI_STATUS GrowVolumes(PeiFoundationState &State) {
  // Makes room for at least one more entry; the caller raises VolumeCount. When the array is full
  // it is replaced by one with 8 more entries, so pointers and references into State.Volumes must
  // not be kept across a call. Indexes stay valid.
  if (State.VolumeCount < State.VolumeCapacity) {
    return EFI_SUCCESS;
  }
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  const UINT64 Capacity = State.VolumeCapacity + kVolumeGrowth;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(
          (*Services)->AllocatePool(Services, Capacity * sizeof(DispatchVolumeEntry), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroBytes(Buffer, Capacity * sizeof(DispatchVolumeEntry));
  // On the first growth there is nothing to copy yet.
  if (State.VolumeCount != 0) {
    MoveBytes(Buffer, State.Volumes, State.VolumeCount * sizeof(DispatchVolumeEntry));
  }
  // State is changed only after the allocation has succeeded, so running out of memory leaves the
  // existing list usable.
  State.Volumes = static_cast<DispatchVolumeEntry *>(Buffer);
  State.VolumeCapacity = Capacity;
  return EFI_SUCCESS;
}

// Serves two purposes: services find the PPI responsible for a handle with it, and the
// announcement callbacks use it to avoid listing a volume twice.
DispatchVolumeEntry *VolumeWithHandle(PeiFoundationState &State, EFI_PEI_FV_HANDLE FvHandle) {
  for (UINT64 I = 0; I < State.VolumeCount; ++I) {
    if (State.Volumes[I].FvHandle == FvHandle) {
      return &State.Volumes[I];
    }
  }
  return nullptr;
}

// Appends a volume entry and publishes the volume images inside it.
EFI_STATUS AppendVolume(PeiFoundationState &State, VOID *FvInfo,
                        const EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi, EFI_PEI_FV_HANDLE FvHandle,
                        UINT32 AuthenticationStatus) {
  EFI_STATUS Status = GrowVolumes(State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The volume is counted before its files are walked. The section search below looks up the
  // volume in this list by the file's address and would fail if the entry were not visible yet.
  const UINT64 Index = State.VolumeCount++;
  DispatchVolumeEntry &E = State.Volumes[Index];
  ZeroBytes(&E, sizeof(E));
  E.FvHeader = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(FvInfo);
  E.FvPpi = FvPpi;
  E.FvHandle = FvHandle;
  E.AuthenticationStatus = AuthenticationStatus;
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  // A null handle starts the search at the first file. Each call then replaces it with the next
  // match, which is the position from which the following call continues.
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (FvPpi->FindFileByType(FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, FvHandle, &File) ==
         EFI_SUCCESS) {
    VOID *Depex = nullptr;
    // An image file without a dependency expression is published unconditionally. One whose
    // expression is not satisfied is passed over in this walk.
    if (FvPpi->FindSectionByType(FvPpi, EFI_SECTION_PEI_DEPEX, File, &Depex) != EFI_SUCCESS ||
        EvaluateDepex(Services, static_cast<const UINT8 *>(Depex),
                      SectionDataSize(Depex, EFI_SECTION_PEI_DEPEX))) {
      // The index is passed, not the entry, because publishing can announce further volumes and so
      // move the array; E must not be used from here on. The result is dropped, so one image that
      // cannot be published does not stop the walk.
      PublishEmbeddedVolume(State, Index, File);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddVolumesOfNewFormat(EFI_PEI_SERVICES **PeiServices,
                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  PeiFoundationState &State = FoundationStateOf(const_cast<const EFI_PEI_SERVICES **>(PeiServices));
  auto *FvPpi = static_cast<const EFI_PEI_FIRMWARE_VOLUME_PPI *>(Ppi);
  // The GUID is copied because the descriptor's pointer leads into an unknown-format record, and
  // closing the gap below overwrites that field while the loop still compares against it.
  const EFI_GUID Format = *NotifyDescriptor->Guid;
  // The index advances only past records of another format. After a removal the next record has
  // moved into the same slot and must be looked at there.
  for (UINT64 I = 0; I < State.UnknownFormatCount;) {
    UnknownFormatVolume &U = State.UnknownFormatVolumes[I];
    if (!IsSameGuid(&U.FvFormat, &Format)) {
      ++I;
      continue;
    }
    // Take the record out first: the notify descriptor inside it is not used again.
    VOID *FvInfo = U.FvInfo;
    const UINT32 FvInfoSize = U.FvInfoSize;
    const UINT32 Authentication = U.AuthenticationStatus;
    // Later records move down field by field. Notify is not among the fields moved, because
    // NotifyPpi was given a descriptor by address.
    for (UINT64 J = I + 1; J < State.UnknownFormatCount; ++J) {
      State.UnknownFormatVolumes[J - 1].FvFormat = State.UnknownFormatVolumes[J].FvFormat;
      State.UnknownFormatVolumes[J - 1].FvInfo = State.UnknownFormatVolumes[J].FvInfo;
      State.UnknownFormatVolumes[J - 1].FvInfoSize = State.UnknownFormatVolumes[J].FvInfoSize;
      State.UnknownFormatVolumes[J - 1].AuthenticationStatus =
          State.UnknownFormatVolumes[J].AuthenticationStatus;
    }
    // The count is lowered before the volume is processed, since appending it can publish embedded
    // volumes that add to this same list. From here on only the local copies are used.
    --State.UnknownFormatCount;
    EFI_PEI_FV_HANDLE Handle = nullptr;
    // A volume that its PPI refuses, or that is already listed, is dropped. Its record is gone by
    // now, so it is not tried again.
    if (EFI_ERROR(FvPpi->ProcessVolume(FvPpi, FvInfo, FvInfoSize, &Handle)) ||
        VolumeWithHandle(State, Handle) != nullptr) {
      continue;
    }
    AppendVolume(State, FvInfo, FvPpi, Handle, Authentication);
  }
  return EFI_SUCCESS;
}

// Remembers a volume whose format has no PPI yet, and waits for that PPI.
EFI_STATUS AddUnknownFormatVolume(PeiFoundationState &State,
                                  const EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI &Info) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  if (State.UnknownFormatCount == State.UnknownFormatCapacity) {
    // A new array each time: the registered notify descriptors of the old records stay where
    // they are.
    const UINT64 Capacity = State.UnknownFormatCapacity + kUnknownGrowth;
    VOID *Buffer = nullptr;
    if (EFI_ERROR(
            (*Services)->AllocatePool(Services, Capacity * sizeof(UnknownFormatVolume), &Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    ZeroBytes(Buffer, Capacity * sizeof(UnknownFormatVolume));
    if (State.UnknownFormatCount != 0) {
      MoveBytes(Buffer, State.UnknownFormatVolumes,
                State.UnknownFormatCount * sizeof(UnknownFormatVolume));
    }
    State.UnknownFormatVolumes = static_cast<UnknownFormatVolume *>(Buffer);
    State.UnknownFormatCapacity = Capacity;
  }
  // The reference is taken after any growth, so it points into the current array. The count
  // includes the record before it is filled in.
  UnknownFormatVolume &U = State.UnknownFormatVolumes[State.UnknownFormatCount++];
  AssignGuid(&U.FvFormat, &Info.FvFormat);
  U.FvInfo = Info.FvInfo;
  U.FvInfoSize = Info.FvInfoSize;
  U.AuthenticationStatus = Info.AuthenticationStatus;
  U.Notify.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  // The descriptor points back into its own record, so the record's storage has to stay allocated
  // while the notification is registered.
  U.Notify.Guid = &U.FvFormat;
  U.Notify.Notify = AddVolumesOfNewFormat;
  return NotifyPpi(Services, &U.Notify);
}

// PublishEmbeddedVolume adds an FV2 HOB naming the file after it has announced an image, so a
// match means the file has been handled already. Requiring HobLength to cover at least the generic
// header keeps a zero length from looping forever.
BOOLEAN VolumeHasFv2HobFor(PeiFoundationState &State, const EFI_GUID *FileName) {
  for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(State.HobList);
       Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
       Hob->HobLength >= sizeof(*Hob);
       Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) +
                                                        Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_FV2 && Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2) &&
        IsSameGuid(&reinterpret_cast<EFI_HOB_FIRMWARE_VOLUME2 *>(Hob)->FileName, FileName)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The used size of a volume from its extension header, and its erase byte. Header is a copy of
// the header at Base, which may be misaligned: everything at Base is read byte-wise.
BOOLEAN GetVolumeUsedSize(const EFI_FIRMWARE_VOLUME_HEADER &Header, const UINT8 *Base,
                          UINT32 *UsedSize, UINT8 *EraseByte) {
  *EraseByte = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  // Without an extension header that fits the volume the used size is unknown, and the caller
  // copies the whole volume. EraseByte has been set by then in either case.
  if (Header.ExtHeaderOffset == 0 ||
      static_cast<UINT64>(Header.ExtHeaderOffset) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) >
          Header.FvLength) {
    return FALSE;
  }
  const UINT8 *Ext = Base + Header.ExtHeaderOffset;
  UINT32 ExtSize = 0;
  // The size field follows the 16-byte volume name GUID.
  MoveBytes(&ExtSize, Ext + 16, sizeof(ExtSize));
  if (ExtSize > Header.FvLength - Header.ExtHeaderOffset) {
    return FALSE;
  }
  // Entries follow the fixed part of the extension header, each starting with a 16-bit size and a
  // 16-bit type. At least these 4 bytes must remain for an entry to be read.
  for (UINT64 At = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER); At + 4 <= ExtSize;) {
    UINT16 EntrySize = 0;
    UINT16 EntryType = 0;
    MoveBytes(&EntrySize, Ext + At, 2);
    MoveBytes(&EntryType, Ext + At + 2, 2);
    // The size of an entry includes its own header. Refusing less than 4 keeps the loop moving
    // forward, and the second test keeps it inside the extension header.
    if (EntrySize < 4 || At + EntrySize > ExtSize) {
      return FALSE;
    }
    // The payload needs 4 bytes behind the entry header, hence at least 8. UsedSize may be written
    // even when the result is FALSE, so it counts only after TRUE.
    if (EntryType == kUsedSizeEntryType && EntrySize >= 8) {
      MoveBytes(UsedSize, Ext + At + 4, 4);
      return *UsedSize <= Header.FvLength;
    }
    At += EntrySize;
  }
  return FALSE;
}

// Members -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI *, VOID *Buffer, UINTN,
                                EFI_PEI_FV_HANDLE *FvHandle) {
  // The volume's own address becomes its handle. HeaderOf and the file walk depend on this when
  // they turn a handle back into a header.
  if (Buffer == nullptr || FvHandle == nullptr) {
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = Buffer;
  return EFI_SUCCESS;
}

// FileHandle is both input and output: null starts at the first file, and a handle from an earlier
// call continues behind that file.
EFI_STATUS EFIAPI FindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_FV_FILETYPE SearchType,
                                 EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  return FindFileWorker(FvHandle, nullptr, SearchType, FileHandle);
}

EFI_STATUS EFIAPI FindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI *, const EFI_GUID *FileName,
                                 EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A given volume confines the search to it. A null one searches the listed volumes in the order
  // they were added, and the volume of the first match is reported back.
  if (*FvHandle != nullptr) {
    return FindFileWorker(*FvHandle, FileName, 0, FileHandle);
  }
  PeiFoundationState &State = CurrentFoundationState();
  for (UINT64 I = 0; I < State.VolumeCount; ++I) {
    if (State.Volumes[I].FvPpi == nullptr) {
      continue;
    }
    if (FindFileWorker(State.Volumes[I].FvHandle, FileName, 0, FileHandle) == EFI_SUCCESS) {
      *FvHandle = State.Volumes[I].FvHandle;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The file's information, with the authentication status of its volume.
EFI_STATUS FileInfoWorker(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                          EFI_FV_FILE_INFO2 *Info) {
  const FvPpiInstance *Instance = InstanceOf(This);
  if (FileHandle == nullptr || Info == nullptr || Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchVolumeEntry *Volume = FindVolumeOfFile(CurrentFoundationState(), FileHandle);
  if (Volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Fv = Volume->FvHeader;
  const auto *F = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle);
  const UINT8 State = FileState((Fv->Attributes & EFI_FVB2_ERASE_POLARITY) != 0, F);
  // A handle may outlive the file's valid state, so the state is checked again here. A file being
  // updated still counts as readable, while a deleted one does not. Large files are described only
  // through the FFS3 instance.
  if ((State != kFileDataValid && State != kFileMarkedForUpdate) ||
      (IsLargeFile(F) && Instance->IsFfs3 == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Size = FileSize(F);
  const UINT64 HeaderSize = FileHeaderSize(F);
  if (Size < HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Exponents of the file's data alignment, indexed by bits 3 to 5 of its attributes. Attributes
  // 0x18 select entry 3 of the first row, 9, or 512 bytes; with bit 0x02 set as well, the second
  // row gives 20, or 1 MB.
  static constexpr UINT8 kExponents[2][8] = {{0, 4, 7, 9, 10, 12, 15, 16},
                                             {17, 18, 19, 20, 21, 22, 23, 24}};
  AssignGuid(&Info->FileName, &F->Name);
  Info->FileType = F->Type;
  Info->FileAttributes =
      kExponents[(F->Attributes & kAttribDataAlignment2) != 0][(F->Attributes >> 3) & 7];
  if ((F->Attributes & kAttribFixed) != 0) {
    Info->FileAttributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((Fv->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Info->FileAttributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  // The buffer points into the volume itself and is not a copy. The size check above keeps the
  // subtraction for BufferSize from wrapping.
  Info->Buffer = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(F) + HeaderSize);
  Info->BufferSize = static_cast<UINT32>(Size - HeaderSize);
  Info->AuthenticationStatus = Volume->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                              EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FV_FILE_INFO2 Info;
  EFI_STATUS Status = FileInfoWorker(This, FileHandle, &Info);
  if (!EFI_ERROR(Status)) {
    // The older structure is the leading part of the newer one, so copying its size leaves out
    // just the authentication status.
    MoveBytes(FileInfo, &Info, sizeof(*FileInfo));
  }
  return Status;
}

EFI_STATUS EFIAPI GetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                               EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  return FileInfoWorker(This, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI GetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FV_HANDLE FvHandle,
                                EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_FIRMWARE_VOLUME_HEADER *Fv = HeaderOf(FvHandle);
  if (Fv->Signature != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing first leaves the volume name as a zero GUID when there is no extension header.
  ZeroBytes(VolumeInfo, sizeof(*VolumeInfo));
  VolumeInfo->FvAttributes = Fv->Attributes;
  AssignGuid(&VolumeInfo->FvFormat, &Fv->FileSystemGuid);
  // Only the name is read, and it is the first field of the extension header, so it is enough that
  // a GUID fits.
  if (Fv->ExtHeaderOffset != 0 &&
      static_cast<UINT64>(Fv->ExtHeaderOffset) + sizeof(EFI_GUID) <= Fv->FvLength) {
    AssignGuid(&VolumeInfo->FvName, reinterpret_cast<const EFI_GUID *>(
                                        reinterpret_cast<const UINT8 *>(Fv) + Fv->ExtHeaderOffset));
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Fv->FvLength;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                     EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                     UINT32 *AuthenticationStatus) {
  const FvPpiInstance *Instance = InstanceOf(This);
  if (SectionData == nullptr || FileHandle == nullptr || Instance == nullptr) {
    return EFI_NOT_FOUND;
  }
  PeiFoundationState &State = CurrentFoundationState();
  // The file handle does not say which volume it belongs to, so the volume is found by address. It
  // supplies the bound for the file's size and the outer authentication status.
  DispatchVolumeEntry *Volume = FindVolumeOfFile(State, FileHandle);
  if (Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto *F = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle);
  if (IsLargeFile(F) && Instance->IsFfs3 == 0) {
    return EFI_NOT_FOUND;
  }
  const UINT64 Size = FileSize(F);
  const UINT64 HeaderSize = FileHeaderSize(F);
  // FindVolumeOfFile ensures that the offset is below FvLength, so the subtraction in the check
  // cannot wrap. In a volume of 0x10000 bytes, a file at 0xF000 may be at most 0x1000 long.
  const UINT64 Offset = reinterpret_cast<UINTN>(F) - reinterpret_cast<UINTN>(Volume->FvHeader);
  if (Size < HeaderSize || Size > Volume->FvHeader->FvLength - Offset) {
    return EFI_NOT_FOUND;
  }
  // SearchInstance counts from 0, whereas Remaining counts the matches still needed: instance 0
  // starts with 1, and the match that brings it to 0 is returned.
  UINTN Remaining = SearchInstance + 1;
  UINT32 Authentication = 0;
  EFI_STATUS Status = FindSectionInFile(
      State, SearchType, &Remaining, reinterpret_cast<const UINT8 *>(F) + HeaderSize,
      Size - HeaderSize, SectionData, &Authentication, Instance->IsFfs3 != 0, 0);
  if (!EFI_ERROR(Status) && AuthenticationStatus != nullptr) {
    *AuthenticationStatus = Volume->AuthenticationStatus | Authentication;
  }
  return Status;
}

// Finds the first instance and discards its authentication status, so a caller that needs to judge
// the section has to use the second form.
EFI_STATUS EFIAPI FindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                    EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                    VOID **SectionData) {
  UINT32 Ignored = 0;
  return FindSectionByType2(This, SearchType, 0, FileHandle, SectionData, &Ignored);
}

} // namespace

const FvPpiInstance &Ffs2Instance() {
  return kFfs2;
}

const FvPpiInstance &Ffs3Instance() {
  return kFfs3;
}

const EFI_PEI_PPI_DESCRIPTOR *FvPpiDescriptor(BOOLEAN IsFfs3) {
  return &kFvPpiDescriptors[IsFfs3 ? 1 : 0];
}

// Two things must hold: a GUID HOB in which the extraction GUID appears both as the name and at
// the start of the data, and a PPI installed under that GUID. A PPI without the HOB is ignored.
// Ppi is written only when the answer is TRUE.
BOOLEAN IsGuidedSectionExtractorPresent(PeiFoundationState &State, const EFI_GUID *Guid,
                                        EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI **Ppi) {
  BOOLEAN Announced = FALSE;
  for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(State.HobList);
       Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
       Hob->HobLength >= sizeof(*Hob) && !Announced;
       Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) +
                                                        Hob->HobLength)) {
    auto *G = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    // The length test comes before the second comparison, which reads a GUID behind the HOB's
    // fixed part.
    Announced = Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
                Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID) &&
                IsSameGuid(&G->Name, Guid) && IsSameGuid(reinterpret_cast<EFI_GUID *>(G + 1), Guid);
  }
  if (!Announced) {
    return FALSE;
  }
  VOID *Found = nullptr;
  if (LocatePpi(ServicesOf(State), Guid, 0, nullptr, &Found) != EFI_SUCCESS || Found == nullptr) {
    return FALSE;
  }
  *Ppi = static_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(Found);
  return TRUE;
}

EFI_STATUS FindFileWorker(EFI_PEI_FV_HANDLE FvHandle, const EFI_GUID *Name,
                          EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_FIRMWARE_VOLUME_HEADER *Fv = HeaderOf(FvHandle);
  const auto *Base = reinterpret_cast<const UINT8 *>(Fv);
  const BOOLEAN IsFfs3 = IsFfs3Volume(Fv);
  const BOOLEAN Polarity = (Fv->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const UINT64 Length = Fv->FvLength;
  UINT64 Offset = 0;
  // In a volume shorter than a file header Offset stays 0 and the search ends below. This also
  // keeps the subtraction in the loop condition from wrapping.
  if (Length >= sizeof(EFI_FFS_FILE_HEADER)) {
    // A search by name starts at the first file whatever the handle holds. Only a search by type
    // resumes behind the previous file.
    if (Name != nullptr || *FileHandle == nullptr) {
      Offset = FirstFileOffset(Fv);
    } else {
      const auto *Previous = static_cast<const EFI_FFS_FILE_HEADER *>(*FileHandle);
      const UINT64 At = static_cast<UINT64>(reinterpret_cast<const UINT8 *>(Previous) - Base);
      const UINT64 Size = FileSize(Previous);
      // A handle below the volume's base gives a huge unsigned distance and fails the first test.
      // Otherwise a file at 0x100 of size 0x35 ends at 0x135, and the search resumes at 0x138.
      if (At < Length && Size <= Length - At) {
        Offset = (At + Size + 7) & ~7ULL;
      }
    }
  }
  *FileHandle = nullptr;
  if (Offset == 0) {
    return EFI_NOT_FOUND;
  }
  while (Offset < Length - sizeof(EFI_FFS_FILE_HEADER)) {
    const auto *F = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(Base + Offset);
    const UINT64 HeaderSize = FileHeaderSize(F);
    // The header must fit before FileSize is called, because for a large file the size is read
    // from the extended part.
    if (HeaderSize > Length - Offset) {
      return EFI_NOT_FOUND;
    }
    const UINT64 Size = FileSize(F);
    const UINT8 State = FileState(Polarity, F);
    // Such a header was never completed, so its size field cannot be followed. Just the header is
    // stepped over.
    if (State == kFileHeaderConstruction || State == kFileHeaderInvalid) {
      Offset += HeaderSize;
      continue;
    }
    // A deleted file keeps a usable size, so it is stepped over as a whole. Its checksums are not
    // examined.
    if (State == kFileDeleted) {
      if (Size < HeaderSize || Size > Length - Offset) {
        return EFI_NOT_FOUND;
      }
      Offset = (Offset + Size + 7) & ~7ULL;
      continue;
    }
    if (State != kFileDataValid && State != kFileMarkedForUpdate) {
      return EFI_NOT_FOUND;
    }
    // The order matters: the size has to be bounded before the checksum reads that many bytes. A
    // file that fails ends the search, because the way to the next file depends on its size.
    if (Size < HeaderSize || Size > Length - Offset || !FileChecksumsHold(F, Size)) {
      return EFI_NOT_FOUND;
    }
    const BOOLEAN Visible = !IsLargeFile(F) || IsFfs3;
    if (Visible &&
        (Name != nullptr ? IsSameGuid(&F->Name, Name) : TypeMatches(SearchType, F->Type))) {
      *FileHandle = const_cast<EFI_FFS_FILE_HEADER *>(F);
      return EFI_SUCCESS;
    }
    Offset = (Offset + Size + 7) & ~7ULL;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindSectionInFile(PeiFoundationState &State, EFI_SECTION_TYPE SectionType,
                             UINTN *Remaining, const UINT8 *Section, UINT64 Size, VOID **Output,
                             UINT32 *AuthenticationStatus, BOOLEAN IsFfs3, UINTN Depth) {
  *Output = nullptr;
  // Too deep a nesting counts as not found, so the level above carries on with its next section.
  if (Depth > kMaxSectionDepth) {
    return EFI_NOT_FOUND;
  }
  for (UINT64 Parsed = 0; Parsed < Size;) {
    if (Size - Parsed < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return EFI_NOT_FOUND;
    }
    const auto *S = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Section + Parsed);
    UINT64 SectionSize = Size24(S);
    UINT64 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    // A 24-bit size of all ones marks the extended header, whose 32-bit size follows the common
    // one.
    if (SectionSize == 0xFFFFFF) {
      if (Size - Parsed < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return EFI_NOT_FOUND;
      }
      UINT32 Extended = 0; // an extracted output need not be aligned
      MoveBytes(&Extended, reinterpret_cast<const UINT8 *>(S) + sizeof(*S), sizeof(Extended));
      SectionSize = Extended;
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (SectionSize == 0 || SectionSize < HeaderSize || SectionSize > Size - Parsed) {
      return EFI_NOT_FOUND;
    }
    // Sections with the extended header are stepped over unless the search comes from the FFS3
    // instance; they are then neither matched nor opened.
    const BOOLEAN Matchable = HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER) || IsFfs3;
    // The type is compared before the decrement so that only matching sections use up an instance.
    // A match short of the requested instance falls through and, if it is itself an encapsulation,
    // is still searched inside.
    if (Matchable && S->Type == SectionType && --*Remaining == 0) {
      *Output = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(S) + HeaderSize);
      *AuthenticationStatus = 0;
      return EFI_SUCCESS;
    }
    if (Matchable && (S->Type == EFI_SECTION_COMPRESSION || S->Type == EFI_SECTION_GUID_DEFINED)) {
      SectionCache &Cache = State.Sections;
      BOOLEAN Cached = FALSE;
      for (UINT64 I = 0; I < Cache.Count; ++I) {
        // The slot is copied, because the nested search can store new outputs in the cache and
        // overwrite it. Slots are keyed by the address of the encapsulating section.
        const SectionCacheSlot Slot = Cache.Slots[I];
        if (Slot.Section != S) {
          continue;
        }
        Cached = TRUE;
        if (SearchOutput(State, SectionType, Remaining, Slot.Output, Slot.OutputSize,
                         Slot.AuthenticationStatus, Output, AuthenticationStatus, IsFfs3,
                         Depth) == EFI_SUCCESS) {
          return EFI_SUCCESS;
        }
      }
      // A cached output that did not contain the section is not extracted a second time; the walk
      // moves on to the next section.
      if (!Cached) {
        VOID *Out = nullptr;
        UINT64 OutSize = 0;
        UINT32 Status = 0;
        EFI_STATUS Extracted = Extract(State, S, SectionSize, HeaderSize, &Out, &OutSize, &Status);
        if (Extracted == EFI_VOLUME_CORRUPTED) {
          return EFI_NOT_FOUND;
        }
        if (!EFI_ERROR(Extracted)) {
          // An output that was not tested stays out of the cache. A later search therefore calls
          // Extract again, and an extractor installed since then gets used.
          if ((Status & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
            Cache.Slots[Cache.NextSlot] = {
                .Section = S, .Output = Out, .OutputSize = OutSize, .AuthenticationStatus = Status};
            // After the last slot the index returns to 0 and the oldest entry is overwritten.
            // Count stops at the number of slots.
            Cache.NextSlot = (Cache.NextSlot + 1) % kSectionCacheSlots;
            if (Cache.Count < kSectionCacheSlots) {
              ++Cache.Count;
            }
          }
          if (SearchOutput(State, SectionType, Remaining, Out, OutSize, Status, Output,
                           AuthenticationStatus, IsFfs3, Depth) == EFI_SUCCESS) {
            return EFI_SUCCESS;
          }
        }
      }
    }
    // Sections start on 4-byte boundaries: a size of 0x15 advances by 0x18. Rounding may carry
    // Parsed beyond Size after the last section, which simply ends the loop.
    Parsed += (SectionSize + 3) & ~3ULL;
  }
  return EFI_NOT_FOUND;
}

// An embedded volume read in place lies within its parent, so several volumes can contain one
// address. The highest base wins, which is the innermost: with a parent at 0x1000 and a child at
// 0x5000, a file at 0x6000 in both belongs to the child.
DispatchVolumeEntry *FindVolumeOfFile(PeiFoundationState &State, const VOID *FileHandle) {
  DispatchVolumeEntry *Best = nullptr;
  const auto File = reinterpret_cast<UINTN>(FileHandle);
  for (UINT64 I = 0; I < State.VolumeCount; ++I) {
    DispatchVolumeEntry &E = State.Volumes[I];
    const auto Base = reinterpret_cast<UINTN>(E.FvHeader);
    if (E.FvHeader == nullptr || File < Base || File - Base >= E.FvHeader->FvLength) {
      continue;
    }
    if (Best == nullptr || Base > reinterpret_cast<UINTN>(Best->FvHeader)) {
      Best = &E;
    }
  }
  return Best;
}

// Data must point directly behind a section header, as the section searches return it. A normal
// header is recognised by its type in the byte before the data: a size of 0x24 leaves 0x20 bytes.
UINT64 SectionDataSize(const VOID *Data, EFI_SECTION_TYPE Type) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  const auto *Normal = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Bytes - 4);
  const UINT64 Size = Size24(Normal);
  if (Size != 0xFFFFFF && Normal->Type == Type) {
    return Size >= 4 ? Size - 4 : 0;
  }
  // Otherwise the 4 bytes before the data are the 32-bit size that ends an 8-byte extended header.
  // A size smaller than the header gives 0.
  UINT32 Extended = 0;
  MoveBytes(&Extended, Bytes - 4, sizeof(Extended));
  return Extended >= 8 ? Extended - 8 : 0;
}

EFI_STATUS InitializeVolumes(PeiFoundationState &State, const EFI_SEC_PEI_HAND_OFF &SecCoreData) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  // Both PPIs are installed first so that the lookup for the boot volume's format below can find
  // them.
  InstallPpi(Services, FvPpiDescriptor(FALSE));
  InstallPpi(Services, FvPpiDescriptor(TRUE));
  auto *Boot = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(SecCoreData.BootFirmwareVolumeBase);
  VOID *Found = nullptr;
  LocatePpi(Services, &Boot->FileSystemGuid, 0, nullptr, &Found);
  // A boot volume whose format has no PPI is read by the FFS2 instance.
  const auto *FvPpi =
      Found != nullptr ? static_cast<const EFI_PEI_FIRMWARE_VOLUME_PPI *>(Found) : &kFfs2.Ppi;
  EFI_PEI_FV_HANDLE Handle = nullptr;
  FvPpi->ProcessVolume(FvPpi, Boot, Boot->FvLength, &Handle);
  EFI_STATUS Status = GrowVolumes(State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The boot volume is entered directly, without AppendVolume's walk over embedded images and with
  // an authentication status of 0.
  DispatchVolumeEntry &E = State.Volumes[State.VolumeCount++];
  ZeroBytes(&E, sizeof(E));
  E.FvHeader = Boot;
  E.FvPpi = FvPpi;
  E.FvHandle = Handle;
  // Registering comes last, so the boot volume is already listed when announcements arrive, and
  // one that yields the same handle is recognised as known.
  return NotifyPpi(Services, kFvInfoNotifies);
}

// Replaces the PPI installed under each format GUID with this image's own. Volume entries hold
// plain pointers to the PPI they use, so they have to be redirected along with the database.
VOID RepointVolumePpis(PeiFoundationState &State) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  for (UINTN Form = 0; Form < 2; ++Form) {
    const BOOLEAN IsFfs3 = Form == 1;
    const EFI_PEI_PPI_DESCRIPTOR *Mine = FvPpiDescriptor(IsFfs3);
    EFI_PEI_PPI_DESCRIPTOR *Old = nullptr;
    VOID *OldPpi = nullptr;
    if (LocatePpi(Services, Mine->Guid, 0, &Old, &OldPpi) != EFI_SUCCESS) {
      continue;
    }
    // The old pointer was fetched before this call, since afterwards a lookup would no longer lead
    // to it. Entries that use some other PPI are left alone.
    ReInstallPpi(Services, Old, Mine);
    for (UINT64 I = 0; I < State.VolumeCount; ++I) {
      if (State.Volumes[I].FvPpi == OldPpi) {
        State.Volumes[I].FvPpi = static_cast<const EFI_PEI_FIRMWARE_VOLUME_PPI *>(Mine->Ppi);
      }
    }
  }
}

EFI_STATUS EFIAPI AddVolumeFromFvInfo(EFI_PEI_SERVICES **PeiServices,
                                      EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  const auto **Services = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  PeiFoundationState &State = FoundationStateOf(Services);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info;
  // The first form has no authentication status, so clearing the structure makes that status 0 for
  // it.
  ZeroBytes(&Info, sizeof(Info));
  const BOOLEAN SecondForm =
      IsSameGuid(NotifyDescriptor->Guid, &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID);
  // The first form is laid out like the beginning of the second. Copying the second form's size
  // from it would read beyond its end.
  MoveBytes(&Info, Ppi,
            SecondForm ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI)
                       : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  VOID *Found = nullptr;
  if (LocatePpi(Services, &Info.FvFormat, 0, nullptr, &Found) != EFI_SUCCESS || Found == nullptr) {
    // Success is reported even though the volume is only waiting; it is added once a PPI for its
    // format is installed.
    AddUnknownFormatVolume(State, Info);
    return EFI_SUCCESS;
  }
  const auto *FvPpi = static_cast<const EFI_PEI_FIRMWARE_VOLUME_PPI *>(Found);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  EFI_STATUS Status = FvPpi->ProcessVolume(FvPpi, Info.FvInfo, Info.FvInfoSize, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A volume can be announced in both forms, so the second announcement finds it listed. Only the
  // second form carries a status, and only that one may replace the recorded value.
  if (DispatchVolumeEntry *Known = VolumeWithHandle(State, Handle)) {
    if (SecondForm) {
      Known->AuthenticationStatus = Info.AuthenticationStatus;
    }
    return EFI_SUCCESS;
  }
  return AppendVolume(State, Info.FvInfo, FvPpi, Handle, Info.AuthenticationStatus);
}

EFI_STATUS PublishEmbeddedVolume(PeiFoundationState &State, UINT64 ParentIndex,
                                 EFI_PEI_FILE_HANDLE FileHandle) {
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  const auto *File = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle);
  if (VolumeHasFv2HobFor(State, &File->Name)) {
    return EFI_SUCCESS;
  }
  BOOLEAN Published = FALSE;
  EFI_STATUS Result = EFI_NOT_FOUND;
  // A file can hold several volume images, and each pass handles one instance. The loop ends by a
  // return: usually when no further instance is found.
  for (UINTN Instance = 0;; ++Instance) {
    // The parent's fields, read afresh: publishing grows (and may move) Volumes.
    const DispatchVolumeEntry Parent = State.Volumes[ParentIndex];
    const EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = Parent.FvPpi;
    VOID *Data = nullptr;
    UINT32 Authentication = 0;
    EFI_STATUS Status;
    // A PPI without the second forms can deliver only the first image, and Authentication then
    // stays 0.
    if (HasSecondForms(FvPpi)) {
      Status = FvPpi->FindSectionByType2(FvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Instance,
                                         FileHandle, &Data, &Authentication);
    } else if (Instance == 0) {
      Status =
          FvPpi->FindSectionByType(FvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, FileHandle, &Data);
    } else {
      Status = EFI_NOT_FOUND;
    }
    // The file is authorized only once a section has been found, and just a security violation
    // refuses it; AuthorizePeim's other results let it through. Running out of instances after at
    // least one was published counts as success.
    if (EFI_ERROR(Status) || AuthorizePeim(State, Parent.FvHandle, FileHandle, Authentication) ==
                                 EFI_SECURITY_VIOLATION) {
      return Published ? EFI_SUCCESS : (EFI_ERROR(Status) ? Status : EFI_SECURITY_VIOLATION);
    }
    auto *Fv = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Data);
    const UINT64 Available = SectionDataSize(Data, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
    EFI_FIRMWARE_VOLUME_HEADER Header;
    if (Available < sizeof(Header)) {
      continue;
    }
    // The section data may be misaligned: the header is read through a copy until it is moved.
    MoveBytes(&Header, Data, sizeof(Header));
    // The upper limit is there because the size is passed on as a UINT32 further down.
    if (Header.FvLength > Available || Header.FvLength > 0xFFFFFFFFULL ||
        Header.FvLength < sizeof(Header)) {
      continue; // a volume image larger than its section cannot be read in place
    }
    // A weakly aligned volume is still walked with its headers' fields in place, which needs
    // at least 8-byte alignment: one that lacks it is copied as well.
    if (!IsVolumeAligned(Fv) || (reinterpret_cast<UINTN>(Fv) & 7) != 0) {
      // Bits 16 to 20 of the attributes hold the exponent of the required alignment: attributes
      // 0x000C0000 give 12, or 4096 bytes.
      UINT64 Alignment = 1ULL << ((Header.Attributes >> 16) & 0x1F);
      Alignment = Alignment < 8 ? 8 : Alignment;
      auto *Copy = static_cast<UINT8 *>(
          AllocateAlignedDataPages(Services, (Header.FvLength + 4095) / 4096, Alignment));
      if (Copy == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      UINT32 Used = 0;
      UINT8 Erase = 0;
      // When the used size is known, only that part is copied and the rest is filled with the
      // erase byte, so the file walk sees free space there.
      if (GetVolumeUsedSize(Header, static_cast<const UINT8 *>(Data), &Used, &Erase)) {
        MoveBytes(Copy, Data, Used);
        FillBytes(Copy + Used, Header.FvLength - Used, Erase);
      } else {
        MoveBytes(Copy, Data, Header.FvLength);
      }
      Fv = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Copy);
    }
    EFI_FV_INFO ParentInfo;
    EFI_FV_FILE_INFO FileInfo;
    if (EFI_ERROR(FvPpi->GetVolumeInfo(FvPpi, Parent.FvHandle, &ParentInfo)) ||
        EFI_ERROR(FvPpi->GetFileInfo(FvPpi, FileHandle, &FileInfo))) {
      return EFI_INVALID_PARAMETER;
    }
    const auto Size = static_cast<UINT32>(Fv->FvLength);
    // Installing the PPI can run AddVolumeFromFvInfo at once, which adds to State.Volumes. That is
    // why the parent was copied and why Fv must be final by now.
    Result = InstallVolumeInfoPpi(Services, FALSE, &Fv->FileSystemGuid, Fv, Size,
                                  &ParentInfo.FvName, &FileInfo.FileName, Authentication);
    if (EFI_ERROR(Result)) {
      return Published ? EFI_SUCCESS : Result;
    }
    InstallVolumeInfoPpi(Services, TRUE, &Fv->FileSystemGuid, Fv, Size, &ParentInfo.FvName,
                         &FileInfo.FileName, Authentication);
    // The HOBs describe the address actually used, which is that of the copy if one was made.
    const auto Base = reinterpret_cast<UINT64>(Fv);
    AppendVolumeHob(Services, Base, Fv->FvLength);
    // This HOB carries the file name that VolumeHasFv2HobFor looks for, so a later call for the
    // same file returns early.
    AppendVolume2Hob(Services, Base, Fv->FvLength, &ParentInfo.FvName, &FileInfo.FileName);
    AppendVolume3Hob(Services, Base, Fv->FvLength, Authentication, TRUE, &ParentInfo.FvName,
                     &FileInfo.FileName);
    Published = TRUE;
  }
}

// Instance is an index into the volume list in the order of addition. Past the end the handle is
// cleared, so an old value is not left behind.
EFI_STATUS EFIAPI FfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                    EFI_PEI_FV_HANDLE *FvHandle) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  if (FvHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance >= State.VolumeCount) {
    *FvHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  *FvHandle = State.Volumes[Instance].FvHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, UINT8 SearchType,
                                  EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  // The handle must be that of a listed volume, because the entry names the PPI that understands
  // it. That PPI need not be one of the two in this file.
  DispatchVolumeEntry *Volume = VolumeWithHandle(State, FvHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr || FvHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Volume->FvPpi->FindFileByType(Volume->FvPpi, SearchType, FvHandle, FileHandle);
}

EFI_STATUS EFIAPI FfsFindFileByName(const EFI_GUID *FileName, EFI_PEI_FV_HANDLE FvHandle,
                                    EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchVolumeEntry *Volume = VolumeWithHandle(CurrentFoundationState(), FvHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The member takes the handle by pointer and may write to it, so it is given a local variable.
  // Being non-null, it limits the search to this volume.
  EFI_PEI_FV_HANDLE Handle = FvHandle;
  return Volume->FvPpi->FindFileByName(Volume->FvPpi, FileName, &Handle, FileHandle);
}

EFI_STATUS EFIAPI FfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, UINT8 SectionType,
                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // Only a file handle is given, so the volume, and with it the PPI to call, is found by address.
  DispatchVolumeEntry *Volume = FindVolumeOfFile(FoundationStateOf(PeiServices), FileHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Volume->FvPpi->FindSectionByType(Volume->FvPpi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI FindSectionData3(const EFI_PEI_SERVICES **PeiServices, UINT8 SectionType,
                                   UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                   VOID **SectionData, UINT32 *AuthenticationStatus) {
  DispatchVolumeEntry *Volume = FindVolumeOfFile(FoundationStateOf(PeiServices), FileHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A volume that exists but whose PPI lacks the newer member is reported as unsupported, which a
  // caller can tell from a section that was not found.
  if (!HasSecondForms(Volume->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Volume->FvPpi->FindSectionByType2(Volume->FvPpi, SectionType, SectionInstance, FileHandle,
                                           SectionData, AuthenticationStatus);
}

EFI_STATUS EFIAPI FfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An address outside the listed volumes is treated as a bad argument here, unlike in the section
  // services, which answer not found.
  DispatchVolumeEntry *Volume = FindVolumeOfFile(CurrentFoundationState(), FileHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Volume->FvPpi->GetFileInfo(Volume->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI FfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchVolumeEntry *Volume = FindVolumeOfFile(CurrentFoundationState(), FileHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the call because the older form of the PPI does not offer GetFileInfo2.
  if (!HasSecondForms(Volume->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Volume->FvPpi->GetFileInfo2(Volume->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI FfsGetVolumeInfo(EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An unlisted handle is refused before anything is read through it.
  DispatchVolumeEntry *Volume = VolumeWithHandle(CurrentFoundationState(), FvHandle);
  if (Volume == nullptr || Volume->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Volume->FvPpi->GetVolumeInfo(Volume->FvPpi, FvHandle, VolumeInfo);
}
