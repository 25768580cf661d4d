// Device path node headers, read and written without alignment assumptions.
#include "commonlib/devicepath/NodeAccess.h"

#include "commonlib/memory/Unaligned.h"

// Reads and writes the four-byte header of a device path node and walks a path by adding each
// node's stored length to its address. The length goes through the unaligned helpers because a
// node can start at any address. It must be valid before a step: a length of zero would give the
// same node again.
UINT8 GetNodeType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type;
}

UINT8 GetNodeSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->SubType;
}

UINT16 GetNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return LoadUnaligned16(Node->Length);
}

EFI_DEVICE_PATH_PROTOCOL *StepToNextNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Node) +
                                                      GetNodeLength(Node));
}

const EFI_DEVICE_PATH_PROTOCOL *StepToNextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The cast only shares the address arithmetic; nothing is written through the pointer.
  return StepToNextNode(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node));
}

BOOLEAN IsEndTypeNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return GetNodeType(Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsEndTypeNode(Node) && GetNodeSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE ? TRUE
                                                                                       : FALSE;
}

VOID SetNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length16) {
  StoreUnaligned16(Node->Length, Length16);
}

VOID WriteEndOfPathNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetNodeLength(Node, END_DEVICE_PATH_LENGTH);
}

const EFI_GUID *GetFirmwareFileNameOfNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (GetNodeType(Node) != MEDIA_DEVICE_PATH || GetNodeSubType(Node) != MEDIA_PIWG_FW_FILE_DP) {
    return nullptr;
  }
  // The result points into the node right behind its header, so it lasts no longer than the node
  // and may be unaligned.
  return reinterpret_cast<const EFI_GUID *>(Node + 1);
}
