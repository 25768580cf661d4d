// The variable rules protocol of the hosted platform: rules registered as entries, honoured by
// the variable store on every SetVariable.
//
// A rule names one variable, or every variable of its vendor GUID when its name is absent.
// Writes that create or change a variable must have a data size within [MinimumSize,
// MaximumSize], carry every RequiredAttributes bit and no ForbiddenAttributes bit (else
// EFI_INVALID_PARAMETER). Lock kinds: 0 no lock; 1 locked once the variable exists: the write
// that creates it is allowed, every later write or delete is refused with EFI_WRITE_PROTECTED;
// 2 (lock on another variable's state) needs data this entry layout does not carry and is
// refused at registration with EFI_UNSUPPORTED. Rules stay on: DisableRules answers
// EFI_UNSUPPORTED. A new platform starts without rules.
#pragma once

#include "platform/core/Platform.h"

namespace platform {

// Forgets every rule, installs the protocol on a new handle and hooks the rules into the
// variable store; call after InstallRuntimeServices. Ends the process with a message when the
// protocol cannot be installed.
void InstallVariableRules(Platform &P);

} // namespace platform
