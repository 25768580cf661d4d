// Dumps of storage: block media and partitions.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/pool/PoolPointer.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/PartitionInfo.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

// Turns the state of a block device or a partition into one formatted library string. Both dumps
// open their protocol first and give NULL unless Verbose is set, so a short dump never touches the
// medium. The block dump reads before it formats, the partition dump looks up its words first.
CHAR16 *EFIAPI DumpBlockMedia(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Block = static_cast<EFI_BLOCK_IO_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID));
  if (Block == nullptr || !Verbose || Block->Media == nullptr) {
    return nullptr;
  }
  // A read of nothing makes the driver look at the medium again.
  UINT8 Nothing = 0;
  Block->ReadBlocks(Block, Block->Media->MediaId, 0, 0, &Nothing);
  // Media is fetched only after the read, since the driver may have updated the record during it;
  // the read's status is ignored, so an absent medium is described too.
  const EFI_BLOCK_IO_MEDIA *Media = Block->Media;
  // LastBlock is the index of the last block, hence the added one: 0x3FF with blocks of 0x200
  // gives 1024 * 512 = 524288 bytes.
  UINT64 Bytes = (Media->LastBlock + 1) * Media->BlockSize;
  CHAR16 *Text = nullptr;
  AppendLibraryFormat(&Text, STR_BLK_MEDIA, Media->RemovableMedia ? u"Removable " : u"Fixed ",
                      Media->MediaPresent ? u"" : u"not-present ", Media->MediaId, Media->BlockSize,
                      Media->LastBlock, Bytes, Media->LogicalPartition ? u"partition" : u"raw",
                      Media->ReadOnly ? u"ro" : u"rw",
                      Media->WriteCaching ? u"cached" : u"!cached");
  return Text;
}

CHAR16 *EFIAPI DumpPartition(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Info = static_cast<EFI_PARTITION_INFO_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_PARTITION_INFO_PROTOCOL_GUID));
  if (Info == nullptr || !Verbose) {
    return nullptr;
  }
  EFI_STRING_ID TypeId = Info->Type == PARTITION_TYPE_MBR   ? STR_PART_MBR
                         : Info->Type == PARTITION_TYPE_GPT ? STR_PART_GPT
                                                            : STR_PART_OTHER;
  PoolPointer<CHAR16> Type(LookUpProtocolInfoString(TypeId));
  // Only the value 1 counts as yes; 0 and 2 both give the "no" string.
  PoolPointer<CHAR16> System(
      LookUpProtocolInfoString(Info->System == 1 ? STR_PART_ESP_YES : STR_PART_ESP_NO));
  if (!Type || !System) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  AppendLibraryFormat(&Text, STR_PART_BLOCK, Type.Get(), System.Get());
  return Text;
}
