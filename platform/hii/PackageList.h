// Package lists as callers hand them to the HII database: validation and splitting into the
// packages the database keeps.
#pragma once

#include "uefi/Hii.h"

#include <vector>

namespace platform::hii {

using Package = std::vector<UINT8>; // one whole package, its header included

// Size of the device path at Path (end node included), walking no further than Limit bytes; 0
// when a node is shorter than its header or runs past Limit, or no end node comes.
UINTN MeasureDevicePath(const UINT8 *Path, UINTN Limit);

// Checks one package's contents against its type's format (string blocks, device paths, GUID
// headers). Returns EFI_SUCCESS, EFI_INVALID_PARAMETER for a malformed package, or
// EFI_UNSUPPORTED for a well-formed string package this database cannot read.
EFI_STATUS ValidatePackage(const UINT8 *Data, UINTN Size);

// Validates the package list at List and copies its packages (the end package left out) into
// Out. The list must be closed by an end package exactly at its stated length, and every
// package must lie inside it. Fails with ValidatePackage's status, or EFI_INVALID_PARAMETER.
EFI_STATUS SplitPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<Package> &Out);

// Builds a package list (header, packages, end package) of Packages under Guid.
std::vector<UINT8> JoinPackageList(const EFI_GUID &Guid, const std::vector<Package> &Packages);

} // namespace platform::hii
