// The serial side of the boot maintenance manager's consoles: the attribute and terminal-type
// tables whose row numbers BmmData and the attribute page hold, and the device path tests and
// edits of ISA serial ports and their terminals (BmmTerminals.cpp).
#pragma once

#include "setup/app/Bmm.h"

struct BmmAttributeRow {
  UINT64 Value;
  UINT64 StringId;
};
struct BmmFlowControlRow {
  UINT32 Value;
  UINT16 StringId;
};
struct BmmTerminalTypeRow {
  EFI_GUID Guid;
  EFI_STRING_ID StringId;
};

inline constexpr UINTN kBaudRateRowCount = 19;
inline constexpr UINTN kDataBitsRowCount = 4;
inline constexpr UINTN kParityRowCount = 5;
inline constexpr UINTN kStopBitsRowCount = 3;
inline constexpr UINTN kFlowControlRowCount = 2;
inline constexpr UINTN kTerminalTypeRowCount = 9;

extern const BmmAttributeRow kBaudRateRows[kBaudRateRowCount];
extern const BmmAttributeRow kDataBitsRows[kDataBitsRowCount];
extern const BmmAttributeRow kParityRows[kParityRowCount];
extern const BmmAttributeRow kStopBitsRows[kStopBitsRowCount];
extern const BmmFlowControlRow kFlowControlRows[kFlowControlRowCount];
extern const BmmTerminalTypeRow kTerminalTypeRows[kTerminalTypeRowCount];

// TRUE for an ACPI node (type 2, sub-type 1) whose HID is PNP0501.
BOOLEAN IsIsaSerialPortNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
// TRUE when the node before the first UART node of Handle's device path (its last node when it
// has none) is an ISA serial port node; *Uid (when given) receives that node's UID.
BOOLEAN GetSerialPortUid(EFI_HANDLE Handle, UINT32 *Uid);
// TRUE when Path (one instance) ends in a terminal node of the type table, holds a UART node and
// has an ISA serial port node before its first UART node; *TerminalType gets the row, *Uid the
// port's UID.
BOOLEAN IsTerminalDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 *TerminalType,
                             UINT32 *Uid);
// Writes into the UART nodes of Path (from its second node on) the serial attributes of the
// terminal at the position of the UID of the ISA serial port node before each; with
// AlsoTerminalPath also into that terminal's own path, and stops there. EFI_SUCCESS.
EFI_STATUS ApplyTerminalToPath(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN AlsoTerminalPath);
// Path followed by the terminal node of type table row Type; a new pool path, NULL when memory
// runs out.
EFI_DEVICE_PATH_PROTOCOL *AppendTerminalNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type);
// The terminal record at Position of the terminal menu; NULL past its end.
BmmTerminalContext *TerminalAt(UINTN Position);
// The six attribute one-of questions of terminal T (question and offset plus T) into Ops.
VOID AppendComAttributeQuestions(IfrOpStream *Ops, UINTN T);
// Kind 6 ConIn, 7 ConOut, 8 ErrOut: the console menu of the non-terminal instances of the device
// variable, in its order; EFI_NOT_FOUND without the device variable, EFI_UNSUPPORTED for another
// kind, EFI_OUT_OF_RESOURCES when memory runs out.
EFI_STATUS BuildConsoleMenu(UINTN Kind);
