// Firmware volumes, files and sections, read in place: the volume PPIs of the FFS2 and FFS3
// formats, the table of known volumes, the volume-information notifications that fill it
// (volumes of a format without a PPI yet wait for it), volumes embedded as files, and the
// section search through compressed and GUID-defined sections with its cache of 16 extracted
// sections. The PEI services about volumes, files and sections forward to the volume PPI of the
// volume concerned.
#pragma once

#include "pei/foundation/FoundationState.h"

// A volume PPI with the signature prefix by which its members find their instance.
struct FvPpiInstance {
  static constexpr UINT64 SignatureValue = 0x56574650; // "PFWV"
  UINT64 Signature;
  UINT64 IsFfs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi;
};

inline constexpr UINT32 kFvPpiSignature = 0x50564650; // "PFVP"
inline constexpr UINT32 kFvPpiRevision = 0x00010030;

// The internal search type of FindFileByType for every dispatchable file (PEIMs, combined
// PEIM/drivers and volume images).
inline constexpr EFI_FV_FILETYPE kSearchDispatchable = 0xFF;

// The two instances and the descriptors they are installed under, of this image.
const FvPpiInstance &Ffs2Instance();
const FvPpiInstance &Ffs3Instance();
const EFI_PEI_PPI_DESCRIPTOR *FvPpiDescriptor(BOOLEAN IsFfs3);

// Installs both volume PPIs, enters the boot volume as Volumes[0] and registers for the
// volume-information PPIs.
EFI_STATUS InitializeVolumes(PeiFoundationState &State, const EFI_SEC_PEI_HAND_OFF &SecCoreData);

// Reinstalls the volume PPIs of this image (after the Foundation copied itself into memory) and
// points every volume entry at them.
VOID RepointVolumePpis(PeiFoundationState &State);

// The file after *FileHandle (the first when it is NULL, or for a name search) of SearchType
// (0 any type, kSearchDispatchable) or named Name. A damaged file, or a volume whose lengths do
// not hold together, ends the search: EFI_NOT_FOUND with *FileHandle NULL.
EFI_STATUS FindFileWorker(EFI_PEI_FV_HANDLE FvHandle, const EFI_GUID *Name,
                          EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle);

// Searches the sections in [Section, Section + Size) for the *Remaining-th (counting from 1)
// section of SectionType, looking inside compressed and GUID-defined sections; *Output gets its
// data. Depth counts the encapsulations entered, bounding a loop of sections that hold
// themselves.
EFI_STATUS FindSectionInFile(PeiFoundationState &State, EFI_SECTION_TYPE SectionType,
                             UINTN *Remaining, const UINT8 *Section, UINT64 Size, VOID **Output,
                             UINT32 *AuthenticationStatus, BOOLEAN IsFfs3, UINTN Depth);

// TRUE when a GUID extension HOB named Guid whose data begins with Guid announces an extractor
// and the extraction PPI of that GUID is installed; *Ppi gets it.
BOOLEAN IsGuidedSectionExtractorPresent(PeiFoundationState &State, const EFI_GUID *Guid,
                                        EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI **Ppi);

// The entry of Volumes whose range holds FileHandle (the innermost when nested), or NULL.
DispatchVolumeEntry *FindVolumeOfFile(PeiFoundationState &State, const VOID *FileHandle);

// The volume images inside a volume entry published as volumes of their own.
EFI_STATUS PublishEmbeddedVolume(PeiFoundationState &State, UINT64 ParentIndex,
                                 EFI_PEI_FILE_HANDLE FileHandle);

// The callback notification on both volume-information PPIs.
EFI_STATUS EFIAPI AddVolumeFromFvInfo(EFI_PEI_SERVICES **PeiServices,
                                      EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// The PEI services that forward to the volume PPIs.
EFI_STATUS EFIAPI FfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                    EFI_PEI_FV_HANDLE *FvHandle);
EFI_STATUS EFIAPI FfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, UINT8 SearchType,
                                  EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI FfsFindFileByName(const EFI_GUID *FileName, EFI_PEI_FV_HANDLE FvHandle,
                                    EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI FfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, UINT8 SectionType,
                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI FindSectionData3(const EFI_PEI_SERVICES **PeiServices, UINT8 SectionType,
                                   UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                   VOID **SectionData, UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI FfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI FfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI FfsGetVolumeInfo(EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);

// The size of a section's data from the header in front of Data (of either size), for a
// section of Type found by the section search.
UINT64 SectionDataSize(const VOID *Data, EFI_SECTION_TYPE Type);
