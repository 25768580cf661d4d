// The HII configuration routing protocol: configuration strings routed to the drivers that own
// them, and converted between configuration strings and byte blocks.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Hii.h"

// Lays out the call table that moves settings between text and the storage of the drivers owning
// them. ExtractConfig and ExportConfig gather settings as strings, and RouteConfig hands changed
// strings to their drivers. The two block conversions let a driver keep its settings as a plain
// byte structure while exchanging text with its callers.
inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

using EFI_HII_EXTRACT_CONFIG = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const EFI_STRING Request, EFI_STRING *Progress,
                                                    EFI_STRING *Results);
using EFI_HII_EXPORT_CONFIG = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   EFI_STRING *Results);
using EFI_HII_ROUTE_CONFIG = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  const EFI_STRING Configuration,
                                                  EFI_STRING *Progress);
using EFI_HII_BLOCK_TO_CONFIG = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                     const EFI_STRING ConfigRequest,
                                                     const UINT8 *Block, const UINTN BlockSize,
                                                     EFI_STRING *Config, EFI_STRING *Progress);
using EFI_HII_CONFIG_TO_BLOCK = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                     const EFI_STRING ConfigResp, UINT8 *Block,
                                                     UINTN *BlockSize, EFI_STRING *Progress);
using EFI_HII_GET_ALT_CFG = EFI_STATUS(EFIAPI *)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                                                 const EFI_STRING Name,
                                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

// Callers reach a service by its slot in this table, so swapping two members of compatible type
// would still compile and call the wrong one. Six 8-byte pointers make 48 bytes.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  // Changes just the bytes the string names, so Block should hold the current settings beforehand.
  // An element with OFFSET=4&WIDTH=2 touches bytes 4 and 5. BlockSize goes in as the block's
  // length and comes back as the index of the last byte written.
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
