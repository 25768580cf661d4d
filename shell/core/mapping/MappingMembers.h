// The shell protocol's members for mappings, the current directory and the conversion between
// shell file paths and device paths.
#pragma once

#include "uefi/protocol/Shell.h"

// The device path of Mapping (a ":" is added when missing; any case), owned by the mapping list;
// NULL for an unknown name.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(const CHAR16 *Mapping);

// The names of every mapping whose device path has the text of *DevicePath, separated by ";"
// (shell-owned until the command line ends). On a match *DevicePath moves to the path's first
// end node, which becomes the end of the entire path. NULL when nothing matches (*DevicePath
// unchanged).
const CHAR16 *EFIAPI ShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);

// With a DevicePath, maps Mapping (ending in ":") to it, replacing a mapping of that name; the
// path must lead to a file system or block device (else EFI_INVALID_PARAMETER). With a NULL
// DevicePath the mapping is deleted (EFI_NOT_FOUND when there is none).
EFI_STATUS EFIAPI ShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);

// With NULL the value of "cwd"; with a mapping name that mapping's name and current directory.
// Shell-owned until the command line ends; NULL when there are no mappings or the name is
// unknown.
const CHAR16 *EFIAPI ShellGetCurDir(const CHAR16 *FileSystemMapping);

// The value of "cwd" as ShellGetCurDir(NULL) gives it, as a new pool string the caller frees:
// for the shell's own callers, whose copies would otherwise pile up until the line ends (one
// per file of a copy). NULL when there is none or memory runs out.
CHAR16 *CopyCurrentDirectory();
// The same without a copy: the environment's own text, or a string kept until the line ends;
// the next change of the environment may free the former. NULL when there is none.
const CHAR16 *PeekCurrentDirectory();

// Sets the current directory: with a NULL FileSystem, Dir may start with a mapping name, which
// then becomes the current mapping; with a FileSystem, Dir is that mapping's directory below its
// root. "cwd" follows the current mapping. EFI_INVALID_PARAMETER for a NULL Dir or a bad
// mapping, EFI_NOT_FOUND when the mapping is unknown or there are no mappings.
EFI_STATUS EFIAPI ShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);

// *Text = a new pool copy (NUL-terminated, the caller frees it) of the text of a media file path
// node. EFI_UNSUPPORTED for any other node, EFI_OUT_OF_RESOURCES.
EFI_STATUS CopyFilePathNodeText(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 **Text);

// Path as an absolute shell path: a path with a mapping name as it is, else the current
// directory followed by "\" and Path, or, for a Path starting with "\", the current mapping's
// root followed by Path. A new pool string the caller frees; NULL without a current directory or
// when memory runs out.
CHAR16 *MakeAbsoluteShellPath(const CHAR16 *Path);

// The device path of a shell file path (absolute, or relative to the current directory): the
// file system's device path and one file path node. A new pool path the caller frees; NULL for
// an unknown mapping, a mapping without a file system, a relative path without a current
// directory, or when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromFilePath(const CHAR16 *Path);

// The shell file path of a device path: the first mapping of its file system, then the text of
// its file path nodes. A new pool string the caller frees; NULL when no mapping matches or a
// node after the device is not a file path node.
CHAR16 *EFIAPI ShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
