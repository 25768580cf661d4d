// The firmware file system as it lies in memory: the volume header with its block map and
// extension header, file headers (FFS2 and the large-file FFS3 form) and section headers.
#pragma once

#include "pi/FirmwareVolume2.h"

// Maps the raw bytes of a volume so that a parser can walk it in place. The walk starts at the
// volume header, checks its signature and file system GUID, skips to the first file, steps from
// file to file by size, and inside a file steps from section to section the same way. Files start
// on 8-byte and sections on 4-byte boundaries, so sizes must be rounded up before stepping. Large
// files and sections switch to a longer header, which moves the start of their data.
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}};
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473c07a, 0x3dcb, 0x4dca, {0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a}};

inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F; // "_FVH"
// When set, erased flash reads as ones, so the State bits of a file header are stored inverted and
// must be interpreted with this polarity.
inline constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  // Covers the whole block map, so use it and not sizeof to find the header's end: one map entry
  // plus the terminator gives 56 + 2 * 8 = 72, not 64.
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  // First element of a variable-length list that ends with an entry whose NumBlocks and Length are
  // both zero.
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);

inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;

inline constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;
  UINT8 FileChecksum;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  // A 24-bit little-endian count that includes the header: bytes 34 12 00 mean 0x1234.
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);

struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Common;
  // Valid when FFS_ATTRIB_LARGE_FILE is set in Common.Attributes; the file's contents then start
  // at byte 32 instead of 24.
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);

inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_COMMON_SECTION_HEADER2 {
  EFI_COMMON_SECTION_HEADER Common;
  // Holds the real size when the three bytes of Common.Size are all 0xFF; section data then starts
  // at byte 8 instead of 4.
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);

inline constexpr UINT8 EFI_STANDARD_COMPRESSION = 0x01;

// Follows the common section header of a compression section (9 bytes together).
struct EFI_COMPRESSION_SECTION_FIELDS {
  // A byte array keeps the structure's alignment at 1; a UINT32 here would pad it from 5 to 8
  // bytes.
  UINT8 UncompressedLength[4];
  UINT8 CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION_FIELDS) == 5);

inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56; // "VZ"

struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // Bytes cut from the front of the original PE image. Addresses still count from that image, so
  // offset = address - StrippedSize + 40: address 0x1000 with 0x200 stripped lies at 0xE28.
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  struct {
    UINT32 VirtualAddress;
    UINT32 Size;
  } DataDirectory[2]; // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
