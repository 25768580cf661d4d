// EFI_DISK_INFO_PROTOCOL (PI specification): a disk's identification data (ATA identify, SCSI
// inquiry, an SD or eMMC card's CID) and the GUID of the interface it sits on.
#pragma once

#include "uefi/SystemTable.h"

// Declares the table that hands out a disk's raw identification data. A caller finds it by this
// GUID, then compares the Interface field with the interface GUIDs below to learn which command
// set the returned bytes follow. The data calls fill a buffer the caller owns and do not interpret
// it.
inline constexpr EFI_GUID EFI_DISK_INFO_PROTOCOL_GUID = {
    0xd432a67f, 0x14dc, 0x484b, {0xb3, 0xbb, 0x3f, 0x02, 0x91, 0x84, 0x93, 0x27}};

// This and the GUIDs after it are values for the Interface field, not protocols to look up on a
// handle.
inline constexpr EFI_GUID EFI_DISK_INFO_IDE_INTERFACE_GUID = {
    0x5e948fe3, 0x26d3, 0x42b5, {0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec}};
inline constexpr EFI_GUID EFI_DISK_INFO_SCSI_INTERFACE_GUID = {
    0x08f74baa, 0xea36, 0x41d9, {0x95, 0x21, 0x21, 0xa7, 0x0f, 0x87, 0x80, 0xbc}};
inline constexpr EFI_GUID EFI_DISK_INFO_USB_INTERFACE_GUID = {
    0xcb871572, 0xc11a, 0x47b5, {0xb4, 0x92, 0x67, 0x5e, 0xaf, 0xa7, 0x77, 0x27}};
inline constexpr EFI_GUID EFI_DISK_INFO_AHCI_INTERFACE_GUID = {
    0x9e498932, 0x4abc, 0x45af, {0xa3, 0x4d, 0x02, 0x47, 0x78, 0x7b, 0xe7, 0xc6}};
inline constexpr EFI_GUID EFI_DISK_INFO_NVME_INTERFACE_GUID = {
    0x3ab14680, 0x5d3f, 0x4a4d, {0xbc, 0xdc, 0xcc, 0x38, 0x00, 0x18, 0xc7, 0xf7}};
inline constexpr EFI_GUID EFI_DISK_INFO_UFS_INTERFACE_GUID = {
    0x4b3029cc, 0x6b98, 0x47fb, {0xbc, 0x96, 0x76, 0xdc, 0xb8, 0x04, 0x41, 0xf0}};
inline constexpr EFI_GUID EFI_DISK_INFO_SD_MMC_INTERFACE_GUID = {
    0x8deec992, 0xd39c, 0x4a5c, {0xab, 0x6b, 0x98, 0x6e, 0x14, 0x24, 0x2b, 0x9d}};

struct EFI_DISK_INFO_PROTOCOL;

using EFI_DISK_INFO_INQUIRY = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData,
                                                   UINT32 *InquiryDataSize);
using EFI_DISK_INFO_IDENTIFY = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This,
                                                    VOID *IdentifyData, UINT32 *IdentifyDataSize);
using EFI_DISK_INFO_SENSE_DATA = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData,
                                                      UINT32 *SenseDataSize,
                                                      UINT8 *SenseDataNumber);
using EFI_DISK_INFO_WHICH_IDE = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This,
                                                     UINT32 *IdeChannel, UINT32 *IdeDevice);

struct EFI_DISK_INFO_PROTOCOL {
  // Held by value, so these 16 bytes come before the four pointers: 16 + 4 * 8 = 48.
  EFI_GUID Interface;
  // The size argument works both ways here and in the next two calls: buffer capacity going in,
  // byte count coming out. Set it again before reusing the variable for another call.
  EFI_DISK_INFO_INQUIRY Inquiry;
  EFI_DISK_INFO_IDENTIFY Identify;
  EFI_DISK_INFO_SENSE_DATA SenseData;
  // Channel and device describe a position on an IDE or AHCI style bus, so check the status before
  // using either output.
  EFI_DISK_INFO_WHICH_IDE WhichIde;
};
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48);
