// EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL (UEFI 2.x, 13.15): NVMe admin and I/O commands sent to a
// controller's namespaces.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

// Carries raw NVMe commands from a caller to a controller. The caller fills a command, points a
// packet at it together with the data buffers and a completion record, and calls PassThru; the
// outcome comes back in that record. The other functions walk the namespaces and translate between
// a namespace id and its device path node.
inline constexpr EFI_GUID EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID = {
    0x52c78312, 0x8edc, 0x4233, {0x98, 0xf2, 0x1a, 0x1a, 0xa5, 0xe3, 0x88, 0xa5}};

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  // Alignment required of the transfer and metadata buffers, a power of two; 0 and 1 both mean
  // none.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};

inline constexpr UINT8 NORMAL_CMD = 0x00;
inline constexpr UINT8 FUSED_FIRST_CMD = 0x01;
inline constexpr UINT8 FUSED_SECOND_CMD = 0x02;

// Bits for the Flags field of the command, telling which optional dwords hold a value. They follow
// the fields rather than the dword numbers, so bit 2 stands for Cdw10: a command using Cdw10 and
// Cdw11 sets 0x04 | 0x08 = 0x0C.
inline constexpr UINT32 CDW2_VALID = 0x01;
inline constexpr UINT32 CDW3_VALID = 0x02;
inline constexpr UINT32 CDW10_VALID = 0x04;
inline constexpr UINT32 CDW11_VALID = 0x08;
inline constexpr UINT32 CDW12_VALID = 0x10;
inline constexpr UINT32 CDW13_VALID = 0x20;
inline constexpr UINT32 CDW14_VALID = 0x40;
inline constexpr UINT32 CDW15_VALID = 0x80;

struct NVME_CDW0 {
  UINT32 Opcode : 8;
  UINT32 FusedOperation : 2;
  UINT32 Reserved : 22;
};

struct EFI_NVM_EXPRESS_COMMAND {
  NVME_CDW0 Cdw0;
  UINT8 Flags;
  // Must agree with the NamespaceId argument of PassThru.
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};

struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  UINT32 DW3;
};

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  // In units of 100 ns, so five seconds is 50,000,000; 0 waits without limit.
  UINT64 CommandTimeout;
  VOID *TransferBuffer;
  UINT32 TransferLength;
  VOID *MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType; // 0 admin, 1 I/O
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
};

inline constexpr UINT8 NVME_ADMIN_QUEUE = 0x00;
inline constexpr UINT8 NVME_IO_QUEUE = 0x01;

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

using EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU =
    EFI_STATUS(EFIAPI *)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                         EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
using EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE =
    EFI_STATUS(EFIAPI *)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);
using EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH =
    EFI_STATUS(EFIAPI *)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                         EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE =
    EFI_STATUS(EFIAPI *)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                         EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE GetNextNamespace;
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE GetNamespace;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40);
// Flags takes one byte at offset 4 and Nsid starts at 8, so this is not the 64-byte queue entry
// the controller reads.
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);
