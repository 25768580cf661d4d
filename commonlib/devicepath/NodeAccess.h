// Reading and writing device path node headers: type, sub-type and the unaligned length, the
// step to the next node, the end nodes, and the GUID of a firmware-file node. Nothing here
// checks the node it is given.
#pragma once

#include "uefi/DevicePath.h"

UINT8 GetNodeType(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINT8 GetNodeSubType(const EFI_DEVICE_PATH_PROTOCOL *Node);
// The node's length in bytes, header included.
UINT16 GetNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);

// The node that follows Node (Node + its length).
EFI_DEVICE_PATH_PROTOCOL *StepToNextNode(EFI_DEVICE_PATH_PROTOCOL *Node);
const EFI_DEVICE_PATH_PROTOCOL *StepToNextNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

// TRUE for any end node (the end of an instance or of the whole path).
BOOLEAN IsEndTypeNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
// TRUE only for the end of the whole path (type 0x7F, sub-type 0xFF).
BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node);

// Stores Length16 as the node's length.
VOID SetNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length16);
// Writes the end-of-path node 7F FF 04 00 at Node.
VOID WriteEndOfPathNode(EFI_DEVICE_PATH_PROTOCOL *Node);

// The file GUID inside a media firmware-file node (type 4, sub-type 6); NULL for other nodes.
const EFI_GUID *GetFirmwareFileNameOfNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
