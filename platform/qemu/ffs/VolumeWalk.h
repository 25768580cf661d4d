// Walking firmware volumes in memory for the test machine's SEC stand-in and PEI double: header
// checks, files in order, sections by type. Every length is checked against its container, so
// a corrupted volume ends a walk instead of leading it astray.
#pragma once

#include "pi/FirmwareVolumeFormat.h"

// TRUE when the volume at Base has the signature, a known file system, revision 2, a header
// checksum that sums to zero and a length of at most Limit bytes.
BOOLEAN VolumeValid(UINT64 Base, UINT64 Limit);

// The file after Previous (the first when NULL) in the valid volume at Base, with the size of
// its data; NULL at the volume's end or at a file whose size does not fit.
const EFI_FFS_FILE_HEADER *NextFile(UINT64 Base, const EFI_FFS_FILE_HEADER *Previous,
                                    UINT64 *DataSize);

// The data of a file, behind its header (of either size).
const UINT8 *FileData(const EFI_FFS_FILE_HEADER *File);

// The Instance-th section of Type among the sections in [Data, +Length): its body and length.
BOOLEAN FindSection(const UINT8 *Data, UINT64 Length, EFI_SECTION_TYPE Type, UINTN Instance,
                    const UINT8 **Body, UINT64 *BodyLength);
