// The block I/O protocol and its media record.
#pragma once

#include "uefi/SystemTable.h"

// Describes a block device through a set of function pointers and a media record that callers read
// before each transfer. Media supplies the id, block size and last block from which read and write
// arguments are formed.
inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001f;

struct EFI_BLOCK_IO_MEDIA {
  // Changes when the medium is replaced. Passing it to ReadBlocks or WriteBlocks lets a stale
  // request fail with EFI_MEDIA_CHANGED.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // Address of the last block, not a count: 2047 with 512-byte blocks means 2048 * 512 = 1 MiB.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};

struct EFI_BLOCK_IO_PROTOCOL;
using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This,
                                             BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                             EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  // Check this before reading the later Media fields.
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
