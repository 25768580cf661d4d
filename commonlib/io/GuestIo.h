// Hardware access for a confidential guest whose port and memory-mapped accesses must be asked
// of the host through host calls. The port and memory-mapped routines take these paths only when
// ShouldUseGuestIoPaths says so.
#pragma once

#include "commonlib/io/AccessHooks.h"

// The guest's confidential-computing type: 0 for an ordinary guest (always, in this build);
// 2 names the guest type whose I/O goes through host calls.
UINT32 QueryConfidentialGuestType();

// TRUE when port and memory-mapped accesses must go through the host calls below.
BOOLEAN ShouldUseGuestIoPaths();

// Port access through a host call; the value is that of the width (read: zero-extended).
UINT64 GuestPortRead(AccessWidth Width, UINTN Port);
VOID GuestPortWrite(AccessWidth Width, UINTN Port, UINT64 Value);

// Memory-mapped access through a host call, on the shared alias of Address.
UINT64 GuestMappedRead(AccessWidth Width, UINTN Address);
VOID GuestMappedWrite(AccessWidth Width, UINTN Address, UINT64 Value);
