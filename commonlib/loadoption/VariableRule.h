// Variable rules as entries for the variable rules protocol, and their submission.
#pragma once

#include "uefi/protocol/VariableRules.h"

// Builds a new pool entry (*Entry; the caller releases it) for the variable Name16 of
// VendorGuid, or for every variable of VendorGuid when Name16 is NULL. A MaximumSize of 0 means
// no maximum. EFI_INVALID_PARAMETER for a NULL VendorGuid or Entry or a LockKind above 2;
// EFI_BUFFER_TOO_SMALL when the entry would exceed 65,535 bytes; EFI_OUT_OF_RESOURCES.
EFI_STATUS BuildVariableRuleEntry(const EFI_GUID *VendorGuid, const CHAR16 *Name16,
                                  UINT32 MinimumSize, UINT32 MaximumSize, UINT32 RequiredAttributes,
                                  UINT32 ForbiddenAttributes, UINT8 LockKind,
                                  VariableRuleEntry **Entry);

// Builds the entry and registers it with RulesProtocol; the registration's status, or the
// building's failure. EFI_INVALID_PARAMETER for a NULL RulesProtocol.
EFI_STATUS SubmitVariableRule(VARIABLE_RULES_PROTOCOL *RulesProtocol, const EFI_GUID *VendorGuid,
                              const CHAR16 *Name16, UINT32 MinimumSize, UINT32 MaximumSize,
                              UINT32 RequiredAttributes, UINT32 ForbiddenAttributes,
                              UINT8 LockKind);
