// Identification doubles: devices that report who they are, the way USB, disk and NVMe
// drivers publish it, so that boot option descriptions can be built from them. Each --device
// SPEC of the runner gives one device, its handle's path a vendor node {kIdentifyVendorGuid,
// u32 index in the order given} and a node of its kind:
//   usb:vid=V,pid=P[,class=C][,interface=N][,manufacturer=TEXT][,product=TEXT][,serial=TEXT]
//      [,disk=FILE]     USB I/O with the descriptors and English strings, and with a disk image
//                       the block I/O of a removable medium; .../USB(index,0)
//   ata:FILE            disk information (AHCI) whose Identify gives FILE's 512 bytes;
//                       .../Sata(index,0xFFFF,0)
//   scsi:FILE           disk information (SCSI) whose Inquiry gives FILE's bytes; .../Scsi(index,0)
//   sd:CID | emmc:CID[,partition=N]
//                       disk information (SD/MMC) whose Inquiry gives the 16 CID bytes (32 hex
//                       digits, byte 0 first); .../SD(index) or .../eMMC(index)[/Ctrl(N)]
//   nvme:FILE[,nsid=N]  an NVMe pass-thru controller (the vendor node alone) answering Identify
//                       Controller with FILE's bytes, and a namespace child .../NVMe(N,0) (N 1
//                       by default)
// Numbers are decimal or 0x hexadecimal.
#pragma once

#include "platform/core/Platform.h"

#include <string>
#include <vector>

namespace platform {

inline constexpr EFI_GUID kIdentifyVendorGuid = {
    0x8e2f4c71, 0x5a3b, 0x4d96, {0xa0, 0x1c, 0x7b, 0x4e, 0x92, 0x35, 0xd6, 0x08}};

// Parses the specs of the form KIND:ARGS (others are controller doubles, skipped) and reads their
// files; false with Error saying which spec is wrong. The next
// InstallIdentifyDoubles installs them.
bool ConfigureIdentifyDoubles(const std::vector<std::string> &Specs, std::string &Error);

// Installs the configured devices (none when nothing was configured).
void InstallIdentifyDoubles(Platform &P);

} // namespace platform
