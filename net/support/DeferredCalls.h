// The deferred-call glue: completions at a high TPL queue their work through the platform's
// deferred-procedure-call protocol, and member functions run the queue.
#pragma once

#include "uefi/protocol/DeferredCall.h"

// Library constructor: locates the deferred-procedure-call protocol (its status; drivers rely
// on the protocol being there).
EFI_STATUS EFIAPI LocateDeferredCalls(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Queues Procedure(Context) at Tpl; the protocol's status (EFI_NOT_READY before the
// constructor found the protocol).
EFI_STATUS QueueDpcAtTpl(EFI_TPL Tpl, EFI_DEFERRED_PROCEDURE Procedure, VOID *Context);

// Runs the queued calls at or above the current TPL; the protocol's status.
EFI_STATUS DispatchQueuedDpcs();
