// The PPIs around firmware volumes and image loading in the PEI phase: the firmware volume PPI
// of a file system format, the volume-information PPIs that announce volumes, the load-file,
// decompression and GUID-defined section extraction PPIs, the security PPI, the SEC hand-off
// block PPI, and the file and volume information they return.
#pragma once

#include "pi/FirmwareVolumeFormat.h"
#include "pi/PeiServices.h"

// Carries a firmware volume from its announcement to running code in PEI. A volume-information PPI
// announces a volume and names its format; the format's GUID selects the firmware volume PPI,
// whose ProcessVolume yields a handle that the file and section searches then take. Encapsulated
// sections pass through the decompression or extraction PPI before their contents can be searched,
// and the load-file PPI turns a file handle into an entry point. Authentication status gathered on
// the way is what the security PPI judges.
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = EFIERR(32);

inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID = {
    0x49edb1c1, 0xbf21, 0x4761, {0xbb, 0x12, 0xeb, 0x00, 0x31, 0xaa, 0xbb, 0x39}};
inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID = {
    0xea7ca24b, 0xded5, 0x4dad, {0xa3, 0x89, 0xbf, 0x82, 0x7e, 0x8f, 0x9b, 0x38}};
inline constexpr EFI_GUID EFI_PEI_LOAD_FILE_PPI_GUID = {
    0xb9e0abfe, 0x5979, 0x4914, {0x97, 0x7f, 0x6d, 0xee, 0x78, 0xc2, 0x78, 0xa6}};
inline constexpr EFI_GUID EFI_PEI_DECOMPRESS_PPI_GUID = {
    0x1a36e4e7, 0xfab6, 0x476a, {0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7}};
inline constexpr EFI_GUID EFI_PEI_SECURITY2_PPI_GUID = {
    0xdcd0be23, 0x9586, 0x40f4, {0xb6, 0x43, 0x06, 0x52, 0x2c, 0xed, 0x4e, 0xde}};
inline constexpr EFI_GUID EFI_SEC_HOB_DATA_PPI_GUID = {
    0x3ebdaf20, 0x6667, 0x40d8, {0xb4, 0xee, 0xf5, 0x99, 0x9a, 0xc1, 0xb7, 0x1f}};
// Names a file, not a PPI: its contents list the PEIMs to be dispatched first, in the given order.
inline constexpr EFI_GUID PEI_APRIORI_FILE_NAME_GUID = {
    0x1b45cc0a, 0x156a, 0x428a, {0xaf, 0x62, 0x49, 0x86, 0x4d, 0xa0, 0xe6, 0xe6}};

inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;

// These are bits of the volume header's Attributes field, not of a file's attributes.
inline constexpr UINT32 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
inline constexpr UINT32 EFI_FVB2_WEAK_ALIGNMENT = 0x80000000;

// Authentication status bits a section search gathers.
inline constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
// The bits combine: 0x02 | 0x08 = 0x0A means signed but failed verification, while 0x02 | 0x04 =
// 0x06 means signed but not tested. Test individual bits instead of comparing the whole value.
inline constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
inline constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
inline constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;

// GUID-defined section attributes.
inline constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
inline constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

// Follows the common section header of a GUID-defined section.
struct EFI_GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  // Counts from the start of the whole section, common header included, not from this structure.
  // With a 4-byte common header and no extra GUID-specific data it is 4 + 20 = 24.
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) == 20);

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  // Size of the complete extension header with the entries that follow it, so it can exceed the 20
  // bytes declared here.
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);

// The caller provides this structure and GetFileInfo fills it. Buffer points at the file's
// contents, after the file header.
struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_FILE_INFO) == 40);

// Same layout as EFI_FV_FILE_INFO for the first 36 bytes. The added status takes the place of the
// older tail padding, so both are 40 bytes and size cannot tell them apart.
struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40);

// File attributes reported in the information structures, not a copy of the header's Attributes:
// 0x100 and 0x200 would not even fit that single byte.
inline constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_FIXED = 0x00000100;
inline constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_MEMORY_MAPPED = 0x00000200;

struct EFI_FV_INFO {
  UINT32 FvAttributes;
  // Lies at offset 4, since a GUID needs 4-byte alignment. The two GUIDs end at 36, and four bytes
  // of padding bring FvStart to 40.
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  VOID *FvStart;
  UINT64 FvSize;
};
static_assert(sizeof(EFI_FV_INFO) == 56);

struct EFI_PEI_FIRMWARE_VOLUME_PPI;
struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  // Comes first for a new volume: it produces the FvHandle that the volume and file searches
  // expect.
  EFI_STATUS(EFIAPI *ProcessVolume)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer, UINTN BufferSize,
   EFI_PEI_FV_HANDLE *FvHandle);
  // FileHandle is both input and output: NULL starts at the first file, and a previous result
  // continues after that file. Passing NULL again in a loop would find the same file forever.
  EFI_STATUS(EFIAPI *FindFileByType)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
   EFI_PEI_FILE_HANDLE *FileHandle);
  // Takes a pointer to the volume handle, unlike FindFileByType, so that the volume in which the
  // file was found can be reported back.
  EFI_STATUS(EFIAPI *FindFileByName)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, const EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
   EFI_PEI_FILE_HANDLE *FileHandle);
  EFI_STATUS(EFIAPI *GetFileInfo)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
   EFI_FV_FILE_INFO *FileInfo);
  EFI_STATUS(EFIAPI *GetVolumeInfo)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);
  EFI_STATUS(EFIAPI *FindSectionByType)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
   EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
  EFI_STATUS(EFIAPI *GetFileInfo2)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
   EFI_FV_FILE_INFO2 *FileInfo);
  // Adds what FindSectionByType lacks: SearchInstance picks among several sections of one type,
  // counting from 0, and the authentication status comes back with the data.
  EFI_STATUS(EFIAPI *FindSectionByType2)
  (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
   EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);
  UINT32 Signature;
  UINT32 Revision;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);

struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  EFI_GUID FvFormat;
  // Base address of a memory-mapped volume in the usual case; FvInfoSize is then the volume's
  // length in bytes.
  VOID *FvInfo;
  UINT32 FvInfoSize;
  // Both parent names are NULL for a volume that was not found inside a file of another volume.
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);

struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  // Passes on the status established while extracting the enclosing file, so a nested volume does
  // not lose it. This field is the difference from the older PPI and grows the structure from 48
  // to 56 bytes.
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);

struct EFI_PEI_LOAD_FILE_PPI;
struct EFI_PEI_LOAD_FILE_PPI {
  EFI_STATUS(EFIAPI *LoadFile)
  (const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
   EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
   UINT32 *AuthenticationState);
};

struct EFI_PEI_DECOMPRESS_PPI;
struct EFI_PEI_DECOMPRESS_PPI {
  // InputSection is the whole compression section, header included.
  EFI_STATUS(EFIAPI *Decompress)
  (const EFI_PEI_DECOMPRESS_PPI *This, const VOID *InputSection, VOID **OutputBuffer,
   UINTN *OutputSize);
};

// Installed under the GUID of the sections it extracts.
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;
// The section GUID does the dispatching: the consumer reads SectionDefinitionGuid and locates the
// PPI under that same GUID, so one extractor instance can be installed under several.
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_STATUS(EFIAPI *ExtractSection)
  (const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, const VOID *InputSection, VOID **OutputBuffer,
   UINTN *OutputSize, UINT32 *AuthenticationStatus);
};

struct EFI_PEI_SECURITY2_PPI;
struct EFI_PEI_SECURITY2_PPI {
  // PeiServices precedes This here, the reverse of a usual first argument. The result has two
  // parts: the returned status and DeferExecution, which asks the caller to put off running the
  // file.
  EFI_STATUS(EFIAPI *AuthenticationState)
  (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_SECURITY2_PPI *This,
   UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE FileHandle,
   BOOLEAN *DeferExecution);
};

struct EFI_SEC_HOB_DATA_PPI;
struct EFI_SEC_HOB_DATA_PPI {
  EFI_STATUS(EFIAPI *GetHobs)(const EFI_SEC_HOB_DATA_PPI *This, EFI_HOB_GENERIC_HEADER **HobList);
};
