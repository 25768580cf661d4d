// The platform's SMBIOS tables and the SMBIOS protocol over them.
//
// The records start as the platform's fixture (platform/smbios/smbiosfixture.py, built into the
// platform as a table dump). Every change through the protocol rebuilds the structure table in
// fresh pages below 4 GiB, ends it with the end-of-table structure, and rewrites the 2.1 and 3.0
// entry points (checksums included) that the system table's configuration table points at.
#pragma once

#include "pi/Smbios.h"
#include "platform/core/Platform.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// The environment variable that names a table dump (as a table dump tool writes it) to publish
// in place of the built-in fixture; a file that is not one ends the runner with status 2.
inline constexpr char kSmbiosDumpVariable[] = "FWRUN_SMBIOS_DUMP";

// Loads the records of a table dump (an entry point at offset 0, the table where its address
// field points within the dump); false when the dump is not one.
bool LoadSmbiosDump(const uint8_t *Dump, size_t Size);

// Starts afresh from the fixture (or the dump kSmbiosDumpVariable names), installs the SMBIOS
// protocol on the platform's own image handle and publishes both entry points. Needs the image
// services in place.
void InstallSmbiosTables(Platform &P);

// The protocol InstallSmbiosTables installed.
EFI_SMBIOS_PROTOCOL *SmbiosProtocol();

} // namespace platform
