// The platform's ACPI tables and the protocols that install and find them.
//
// Every table lives in its own pages below 4 GiB. The RSDP (revision 2), the RSDT and the XSDT sit
// in pages of their own that never move, so that the configuration table entry stays valid; the
// RSDT and XSDT list every installed table but the FACS and the DSDT, which the FADT points at
// (readers that only know ACPI 1.0 follow the RSDT). Each
// install or uninstall relinks the FADT and rewrites the XSDT, and every checksum with them.
// The platform's own tables go in through the same path: the FACS, the DSDT compiled from
// Dsdt.asl, the FADT and the MADT. The SDT protocol's AML namespace members (Open, OpenSdt,
// Close, GetChild, GetOption, SetOption, FindPath) are not built: they return EFI_UNSUPPORTED.
#pragma once

#include "pi/AcpiSdt.h"
#include "platform/core/Platform.h"
#include "uefi/protocol/AcpiTable.h"

namespace platform {

// Starts afresh: publishes the RSDP and the platform's tables and installs both protocols on the
// platform's own image handle. Needs the image services in place.
void InstallAcpiTables(Platform &P);

EFI_ACPI_TABLE_PROTOCOL *AcpiTableProtocol();
EFI_ACPI_SDT_PROTOCOL *AcpiSdtProtocol();

} // namespace platform
