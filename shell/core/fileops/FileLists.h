// The shell protocol's file lists: the entries of a directory, files matching a wildcard pattern
// across directories, opening every file of a pattern, and freeing and de-duplicating lists.
#pragma once

#include "uefi/protocol/Shell.h"
#include "uefi/protocol/UnicodeCollation.h"

// *FileList = a new list of every entry of the directory FileDirHandle (NULL for an empty
// directory), each with its name, its full name (the mapping the directory was opened under, the
// directory's path and the name) and a copy of its information; no handles. A read failure or
// EFI_OUT_OF_RESOURCES frees what was listed.
EFI_STATUS EFIAPI ShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle,
                                      EFI_SHELL_FILE_INFO **FileList);

// Appends to *FileList (a list head, or NULL for a new list) every file matching FilePattern, an
// absolute shell path whose components may hold "*", "?" and "[...]". EFI_INVALID_PARAMETER for a
// pattern without a mapping name or with an unknown one; EFI_NOT_FOUND when nothing matches.
EFI_STATUS EFIAPI ShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);

// Finds the files of Path (normalised in place; relative to the current directory when it has no
// mapping name) into the caller's list head *FileList and opens each with OpenMode.
// EFI_INVALID_PARAMETER without a list head; EFI_NOT_FOUND when nothing could be opened.
EFI_STATUS EFIAPI ShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);

// Frees every node of *FileList (closing open handles) and the head; *FileList becomes NULL.
EFI_STATUS EFIAPI ShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);

// Keeps one node per full name (compared without case), sorting the list by full name.
EFI_STATUS EFIAPI ShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);

// Searches Pattern (the part of a pattern after its mapping name) below Directory, appending the
// matches to *FileList; Parent is the node of Directory (NULL at the root), MapName the pattern's
// mapping name. Directories on the way are opened and closed; matches carry no handles.
// EFI_NOT_FOUND when the list holds nothing at the end; the first real error otherwise.
EFI_STATUS SearchDirectoryTree(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                               SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO **FileList,
                               const EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName);

// A new node: FullName = BasePath followed by FileName (normalised), FileName, Status, Handle and
// a copy of Info (when given). NULL when memory runs out.
EFI_SHELL_FILE_INFO *MakeFileInfoNode(const CHAR16 *BasePath, EFI_STATUS Status,
                                      const CHAR16 *FileName, SHELL_FILE_HANDLE Handle,
                                      const EFI_FILE_INFO *Info);

// A new copy of Node (not linked); with KeepHandle the copy takes Node's handle, else NULL.
EFI_SHELL_FILE_INFO *CopyFileInfoNode(const EFI_SHELL_FILE_INFO *Node, BOOLEAN KeepHandle);
