// What bcfg's sources share: the request the command line becomes, the operations it runs, the
// variable names and the message printer.
//
// bcfg works on the variables of EFI_GLOBAL_VARIABLE directly: the order variable (BootOrder or
// DriverOrder) is read once by the handler, every operation gets it as a list of option numbers,
// and each option is Boot#### or Driver#### with the number in four upper-case hex digits.
// Option data written by other software is checked with the load option library's
// well-formedness test before anything in it is trusted.
#pragma once

#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/common/CommandStart.h"
#include "shell/debug/bcfg/BcfgStrings.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/Shell.h"

// bcfg's string package; NULL until bcfg is registered.
extern EFI_HII_HANDLE gBcfgHiiHandle;

enum class BcfgTarget : UINT32 { Boot = 0, Driver = 1, None = 2 };

enum class BcfgAction : UINT32 {
  Dump = 0,
  Add = 1,
  AddPartial = 2,
  AddHandle = 3,
  Remove = 4,
  Move = 5,
  Option = 6,
  Modify = 7,
  ModifyFile = 8,
  ModifyPartial = 9,
  ModifyHandle = 10,
  None = 11,
};

// The command line as bcfg understood it; the texts belong to the parsed argument list.
struct BcfgRequest {
  BcfgTarget Target = BcfgTarget::None;
  BcfgAction Action = BcfgAction::None;
  UINT16 Number1 = 0; // insert position, order index, or source index of mv
  UINT16 Number2 = 0; // destination index of mv
  UINT64 HandleNumber = 0;
  const CHAR16 *File = nullptr;
  const CHAR16 *Description = nullptr;
  const UINT16 *Order = nullptr; // the order variable's option numbers
  UINTN OrderCount = 0;
  const CHAR16 *OptionData = nullptr; // the text after -opt
};

// A variable name long enough for "Driver####", "DriverOrder" and "Key####".
struct VariableName {
  CHAR16 Text[16];
};

// "Boot" or "Driver".
const CHAR16 *OptionPrefix(BcfgTarget Target);
// "BootOrder" or "DriverOrder".
const CHAR16 *OrderVariableName(BcfgTarget Target);
// "Boot####" or "Driver####" for Number.
VariableName OptionVariableName(BcfgTarget Target, UINT16 Number);

// Writes a global variable as bcfg writes every one: non-volatile, boot and runtime access.
// Size 0 deletes it.
EFI_STATUS WriteGlobalVariable(const CHAR16 *Name, UINTN Size, const VOID *Data);
// TRUE unless a read of the global variable Name answers EFI_NOT_FOUND.
BOOLEAN GlobalVariableExists(const CHAR16 *Name);
// Reads the global variable Name into *Data (pool, zero-filled, 8 bytes longer than the data)
// and *Size: a size probe, then the read. The probe's status when it does not answer
// EFI_BUFFER_TOO_SMALL (EFI_NOT_FOUND for a missing variable), EFI_OUT_OF_RESOURCES, or the
// read's error.
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, PoolPointer<UINT8> &Data, UINTN *Size);

// Prints bcfg's string StringId at the cursor.
template <typename... Values> EFI_STATUS PrintBcfg(UINTN StringId, Values... Arguments) {
  return PrintSetString(gBcfgHiiHandle, StringId, Arguments...);
}

// The operations. Each prints its own messages and returns the command's status.
SHELL_STATUS DumpLoadOptions(const BcfgRequest &Request, BOOLEAN Verbose);
SHELL_STATUS AddLoadOption(const BcfgRequest &Request);
SHELL_STATUS RemoveLoadOption(const BcfgRequest &Request);
SHELL_STATUS MoveLoadOption(const BcfgRequest &Request);
SHELL_STATUS ModifyLoadOption(const BcfgRequest &Request);
SHELL_STATUS AddHotKeyOption(const BcfgRequest &Request);

// The device path of the one file File names, as a new pool path in *Path: the whole path, or
// with Partial the part from the first hard-drive node on. Prints the message of a failure:
// SHELL_UNSUPPORTED when the file has no device path; SHELL_INVALID_PARAMETER when it matches
// several files or, silently, for a partial path without a hard-drive node; SHELL_NOT_FOUND when
// the file is missing or does not open; SHELL_OUT_OF_RESOURCES. Path is NULL on failure.
SHELL_STATUS ResolveFilePath(const CHAR16 *File, BOOLEAN Partial,
                             PoolPointer<EFI_DEVICE_PATH_PROTOCOL> &Path);

// The device path of a loaded image: its device handle's path joined with its file path, as a
// new pool path. EFI_NOT_FOUND when Handle is no loaded image or its device has no path;
// EFI_OUT_OF_RESOURCES.
EFI_STATUS GetDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **Path);

// TRUE when some driver manages Handle, or it has a parent or children.
BOOLEAN HasHandleRelations(EFI_HANDLE Handle);

// Writes Count option numbers as the order variable of Target. SHELL_INVALID_PARAMETER (its
// message printed) when the write fails.
SHELL_STATUS WriteOrder(BcfgTarget Target, const UINT16 *Order, UINTN Count);

// The load option library's kind for Target.
UINT32 LoadOptionKindOf(BcfgTarget Target);
