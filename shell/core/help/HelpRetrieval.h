// Manual pages of commands: found in the registered help, a ".man" file or the string package of
// an image of the manual's name, with the requested sections extracted.
#pragma once

#include "uefi/protocol/Shell.h"

// The sections (a comma-separated list, NULL for all) of Command's page in the manual ManName
// (the manual's base name) as a pool string the caller frees. EFI_INVALID_PARAMETER for a NULL
// name or HelpText; EFI_NOT_FOUND when no source has the page; EFI_OUT_OF_RESOURCES; the load or
// package error of an image that was tried. *HelpText is NULL on failure.
EFI_STATUS GetManualText(const CHAR16 *ManName, const CHAR16 *Command, const CHAR16 *Sections,
                         CHAR16 **HelpText);

// Member GetHelpText: the registered command's manual, else Command without a ".efi" ending as
// both manual and command name.
EFI_STATUS EFIAPI ShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections,
                                   CHAR16 **HelpText);

// Pool copies of Name ending in ".man" (appended unless there) and in ".efi" (kept, or replacing
// ".man", or appended). NULL when out of memory.
CHAR16 *MakeManName(const CHAR16 *Name);
CHAR16 *MakeEfiName(const CHAR16 *Name);

// Opens the file Name found along the shell's path for reading. EFI_INVALID_PARAMETER for an
// empty name, EFI_NOT_FOUND when the search fails, else the open's status.
EFI_STATUS OpenManFileOnPath(const CHAR16 *Name, SHELL_FILE_HANDLE *File);

// Reads up to and past the first title line of File: EFI_SUCCESS when it names Command (its last
// path element, letters compared without case), EFI_NOT_FOUND otherwise or without a title, or a
// read error.
EFI_STATUS FindTitle(SHELL_FILE_HANDLE File, const CHAR16 *Command);

// Collects the text lines of the wanted sections up to the next title, each ended by "\r\n".
// EFI_NOT_FOUND when nothing was collected.
EFI_STATUS ExtractSections(SHELL_FILE_HANDLE File, const CHAR16 *Sections, CHAR16 **HelpText);
