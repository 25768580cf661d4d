// What the Foundation leaves behind about a volume it found inside another: the volume HOBs and
// the volume-information PPIs, and the aligned pages a misaligned volume is copied into.
#pragma once

#include "pei/foundation/FoundationState.h"

// TRUE with weak alignment, or when the header sits on its declared alignment (at least 8).
BOOLEAN IsVolumeAligned(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader);

// The volume HOBs (types 5, 9 and 12); built only for an aligned volume.
VOID AppendVolumeHob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length);
VOID AppendVolume2Hob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                      const EFI_GUID *FvName, const EFI_GUID *FileName);
VOID AppendVolume3Hob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                      UINT32 AuthenticationStatus, BOOLEAN Extracted, const EFI_GUID *FvName,
                      const EFI_GUID *FileName);

// Installs a volume-information PPI of the first form (FirstForm) or the second, in pool, under a
// pool descriptor; FvFormat NULL means FFS2. EFI_OUT_OF_RESOURCES when the pool runs out.
EFI_STATUS InstallVolumeInfoPpi(const EFI_PEI_SERVICES **PeiServices, BOOLEAN FirstForm,
                                const EFI_GUID *FvFormat, VOID *FvInfo, UINT32 FvInfoSize,
                                const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                                UINT32 AuthenticationStatus);

// Pages of boot-services data on Alignment (a power of two), or NULL; the pages allocated around
// them to reach the alignment are freed again.
VOID *AllocateAlignedDataPages(const EFI_PEI_SERVICES **PeiServices, UINTN Pages, UINT64 Alignment);
