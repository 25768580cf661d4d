// The older shell environment and shell interface protocols, which a command falls back to when
// the UEFI Shell protocols are absent. Only the members such a command uses are laid out here.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/SimpleFileSystem.h"

inline constexpr EFI_GUID SHELL_ENVIRONMENT_PROTOCOL_GUID = {
    0x47c7b221, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID SHELL_INTERFACE_PROTOCOL_GUID = {
    0x47c7b223, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// The version an environment instance must carry to be used.
inline constexpr EFI_GUID SHELL_ENVIRONMENT_VERSION_GUID = {
    0xd2c18636, 0x40e5, 0x4eb5, {0xa3, 0x1b, 0x36, 0x69, 0x5f, 0xd4, 0x2c, 0x87}};

// A doubly linked list link, as the older file lists use it.
struct SHELL_COMPAT_LIST_ENTRY {
  SHELL_COMPAT_LIST_ENTRY *ForwardLink;
  SHELL_COMPAT_LIST_ENTRY *BackLink;
};

// An entry of an older file list: the tag, then the link; the entry owns its strings, handle and
// information.
inline constexpr UINT32 SHELL_FILE_ARG_SIGNATURE = 0x66617267; // "graf"
struct SHELL_FILE_ARG {
  UINT32 Signature;
  SHELL_COMPAT_LIST_ENTRY Link;
  EFI_STATUS Status;
  CHAR16 *FullName;
  CHAR16 *FileName;
  EFI_FILE_PROTOCOL *Handle;
  EFI_FILE_INFO *Info;
};

struct SHELL_ENVIRONMENT_PROTOCOL {
  // The value of a variable, owned by the environment; NULL when unset.
  CHAR16 *(EFIAPI *GetVariable)(const CHAR16 *Name);
  // The current directory of a device (NULL: of the current device), owned by the environment.
  CHAR16 *(EFIAPI *GetCurrentDirectory)(const CHAR16 *DeviceName);
  // A new device path for a shell path; NULL when the path has no device.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *NameToPath)(const CHAR16 *Path);
  // Appends a SHELL_FILE_ARG for every file that matches Pattern to ListHead.
  EFI_STATUS(EFIAPI *FileMetaArg)(const CHAR16 *Pattern, SHELL_COMPAT_LIST_ENTRY *ListHead);
  EFI_STATUS(EFIAPI *FreeFileList)(SHELL_COMPAT_LIST_ENTRY *ListHead);
  VOID(EFIAPI *EnablePageBreak)(INT32 StartRow, BOOLEAN AutoWrap);
  VOID(EFIAPI *DisablePageBreak)();
  BOOLEAN(EFIAPI *GetExecutionBreak)();
  EFI_GUID Version;
};

struct SHELL_INTERFACE_PROTOCOL {
  CHAR16 **Argv;
  UINTN Argc;
  // Arguments that named redirections; 0 when the command's output is the console.
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL *StdOut;
};
