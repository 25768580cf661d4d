// The library's own walks over exported package lists and forms packages, shared by the
// package operations and the form update.
#pragma once

#include "uefi/Hii.h"

// The package list of HiiHandle exported into a pool buffer of *Size bytes (the caller releases
// it). NULL with *Status: the first export's answer, EFI_OUT_OF_RESOURCES or the second export's
// error.
UINT8 *ExportHiiPackageList(EFI_HII_HANDLE HiiHandle, UINTN *Size, EFI_STATUS *Status);

// The length the list's header gives, never more than was exported.
UINTN ExportedPackageListLength(const UINT8 *List, UINTN ExportSize);

// The package at At of a list of ListLength bytes: TRUE with its length and type when its header
// fits and its length is at least a header and within the list.
BOOLEAN NextHiiPackage(const UINT8 *List, UINTN ListLength, UINTN At, UINTN *Length, UINT8 *Type);

// The opcode at At of a forms package of PackageLength bytes: TRUE with its length when it is at
// least 2 bytes and ends within the package.
BOOLEAN NextIfrOpcode(const UINT8 *Package, UINTN PackageLength, UINTN At, UINTN *OpLength);
