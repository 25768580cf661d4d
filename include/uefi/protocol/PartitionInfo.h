// The partition information protocol: what kind of partition a block device is, with the MBR
// record or GPT entry that describes it.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_PARTITION_INFO_PROTOCOL_GUID = {
    0x8cf2f62c, 0xbc9b, 0x4821, {0x80, 0x8d, 0xec, 0x9e, 0xc4, 0x21, 0xa1, 0xa0}};

inline constexpr UINT32 EFI_PARTITION_INFO_PROTOCOL_REVISION = 0x0001000;
inline constexpr UINT32 PARTITION_TYPE_OTHER = 0x00;
inline constexpr UINT32 PARTITION_TYPE_MBR = 0x01;
inline constexpr UINT32 PARTITION_TYPE_GPT = 0x02;

#pragma pack(push, 1)
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);

struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System; // 1: an EFI system partition
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);
#pragma pack(pop)
