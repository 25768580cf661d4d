// What the pci command's files share: class-code names, the capability search, the two
// explanations and the bounds every read of a configuration copy keeps.
#pragma once

#include "uefi/Base.h"

inline constexpr UINTN kPciHeaderBytes = 256;
inline constexpr UINTN kPciExtendedBytes = 4096 - 256;

struct PciClassNames {
  const CHAR16 *Base;
  const CHAR16 *Sub;
  const CHAR16 *Interface;
};

// The names of a 24-bit class code (base << 16 | subclass << 8 | interface); each is
// "UNDEFINED" unless found, and a level is searched only when the one above was found.
VOID LookupPciClassNames(UINT32 ClassCode, PciClassNames *Names);

// Prints "base - sub - interface" (WithInterface) or "base - sub" for the configuration bytes
// 0x09-0x0B (interface, subclass, base).
VOID PrintPciClass(const UINT8 *ClassBytes, BOOLEAN WithInterface);

// The offset of capability Id in the 256-byte Config, 0 when absent. The walk ends at a pointer
// below 0x40 or not a multiple of 4, and after 48 hops, so a cycle of any length ends it.
UINT8 FindPciCapability(const UINT8 *Config, UINT8 Id);

// The -i explanation of the common header of Config (256 bytes).
VOID ExplainCommonHeader(const UINT8 *Config);

// The PCI Express capability at CapabilityOffset of Config, then the extended capabilities in
// Extended (the copy of offsets 0x100-0xFFF, ExtendedSize bytes), only those with ID Filter
// unless it is 0xFFFF.
VOID ExplainPcieCapability(const UINT8 *Config, UINT8 CapabilityOffset, const UINT8 *Extended,
                           UINTN ExtendedSize, UINT16 Filter);
