// Dependency expressions of PEIMs and the security check before a PEIM or an embedded volume is
// used.
#pragma once

#include "pei/foundation/FoundationState.h"

// Evaluates a PEI dependency expression against the PPI database. Length bounds the expression:
// one that runs past it, or past its stack, is not satisfied.
BOOLEAN EvaluateDepex(const EFI_PEI_SERVICES **PeiServices, const UINT8 *Expression, UINT64 Length);

// Asks the security PPI (when one was seen) whether the file may be used; without one, an image
// signed and then not tested or failing its test is a security violation. EFI_SECURITY_VIOLATION
// refuses it; any other status lets it run.
EFI_STATUS AuthorizePeim(PeiFoundationState &State, EFI_PEI_FV_HANDLE FvHandle,
                         EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus);
