// The deferred-procedure-call protocol: network completions that fire at a high TPL queue their
// work here, at the TPL it must run at, and a later call at a lower TPL runs the queue.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_DEFERRED_CALL_PROTOCOL_GUID = {
    0x6b0e4f2a, 0x51c3, 0x4d7e, {0x92, 0x8a, 0x3f, 0xd5, 0x0b, 0x61, 0xe4, 0x27}};

using EFI_DEFERRED_PROCEDURE = VOID(EFIAPI *)(VOID *Context);

struct EFI_DEFERRED_CALL_PROTOCOL;

// Queues Procedure(Context) to run at DeferredTpl (TPL_APPLICATION excluded, at most
// TPL_HIGH_LEVEL). EFI_INVALID_PARAMETER for a bad TPL or a NULL procedure,
// EFI_OUT_OF_RESOURCES when there is no room.
using EFI_DEFERRED_CALL_QUEUE = EFI_STATUS(EFIAPI *)(EFI_TPL DeferredTpl,
                                                     EFI_DEFERRED_PROCEDURE Procedure,
                                                     VOID *Context);
// Runs every queued call whose TPL is at least the caller's, highest TPL first, each at its own
// TPL, calls queued meanwhile included. EFI_SUCCESS when one ran, EFI_NOT_FOUND when none.
using EFI_DEFERRED_CALL_RUN = EFI_STATUS(EFIAPI *)();

struct EFI_DEFERRED_CALL_PROTOCOL {
  EFI_DEFERRED_CALL_QUEUE QueueDeferredCall;
  EFI_DEFERRED_CALL_RUN RunDeferredCalls;
};
static_assert(sizeof(EFI_DEFERRED_CALL_PROTOCOL) == 16);
