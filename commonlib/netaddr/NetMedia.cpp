// Media detection through the adapter information protocol or the simple network protocol.
#include "commonlib/netaddr/NetMedia.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/AdapterInformation.h"

namespace {

// Finds out whether a network interface has link, first from its adapter information and, where
// that is absent or unsupported, from the simple network protocol. PollMediaState resolves the
// caller's handle through FindSnpHandle, reads the media-state block and waits on a timer while
// the link is still coming up. ProbeMediaBySnp refreshes the status and, when the mode still shows
// no media, hands over to one of two helpers chosen by the interface's state. Both helpers depend
// on the protocol's order: Start before Initialize, Shutdown before Stop.
constexpr UINT64 kPollPeriod = 1000000; // 100 ms in 100 ns units

// Closes a timer event when the scope ends.
struct EventGuard {
  EFI_EVENT Event = nullptr;
  ~EventGuard() {
    if (Event != nullptr) {
      ModuleBootServices->CloseEvent(Event);
    }
  }
};

// Reads the media-state block; *MediaState is set only on success.
EFI_STATUS ReadMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, EFI_STATUS *MediaState) {
  VOID *Block = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = Aip->GetInformation(Aip, &EFI_ADAPTER_INFO_MEDIA_STATE_GUID, &Block, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The size is checked before the cast so that a short block is not read past its end.
  if (Block == nullptr || Size < sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) {
    ReleasePool(Block);
    return EFI_DEVICE_ERROR;
  }
  *MediaState = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(Block)->MediaState;
  // GetInformation allocates the block and leaves it to the caller to free, so the state is copied
  // out first.
  ReleasePool(Block);
  return EFI_SUCCESS;
}

// Polls every 100 ms while the state is EFI_NOT_READY and Timeout lasts.
EFI_STATUS WaitForMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, UINT64 Timeout,
                             EFI_STATUS *MediaState) {
  EventGuard Timer;
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr,
                                                &Timer.Event))) {
    // The guard closes whatever is not null, so a failed creation has to leave null behind.
    Timer.Event = nullptr;
    return EFI_DEVICE_ERROR;
  }
  // A remainder below one period is not waited for: a Timeout of 2500000 gives two waits, leaves
  // 500000 and ends in EFI_TIMEOUT with *MediaState still EFI_NOT_READY.
  while (Timeout >= kPollPeriod) {
    // A relative timer fires once, so it is armed again in each round.
    if (EFI_ERROR(ModuleBootServices->SetTimer(Timer.Event, TimerRelative, kPollPeriod))) {
      return EFI_DEVICE_ERROR;
    }
    while (ModuleBootServices->CheckEvent(Timer.Event) == EFI_NOT_READY) {
    }
    if (EFI_STATUS Status = ReadMediaState(Aip, MediaState); EFI_ERROR(Status)) {
      return Status;
    }
    Timeout -= kPollPeriod;
    if (*MediaState != EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// Re-initialises an initialised interface and puts its receive filters back.
EFI_STATUS ReinitializeKeepingFilters(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  // Mode is live data that the restart changes, so the setting, mask and multicast list are saved
  // before Shutdown.
  UINT32 Setting = Mode->ReceiveFilterSetting;
  UINT32 Mask = Mode->ReceiveFilterMask;
  UINTN Count = Mode->MCastFilterCount;
  if (Count > MAX_MCAST_FILTER_CNT) {
    return EFI_DEVICE_ERROR;
  }
  EFI_MAC_ADDRESS *List = nullptr;
  if (Count != 0) {
    List = static_cast<EFI_MAC_ADDRESS *>(ObtainPool(Count * sizeof(EFI_MAC_ADDRESS)));
    if (List == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    MoveBytes(List, Mode->MCastFilter, Count * sizeof(EFI_MAC_ADDRESS));
  }
  // Each step runs only after the one before succeeded; the first failing status becomes the
  // result, and the list is released either way.
  EFI_STATUS Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status)) {
    Status = Snp->Stop(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Initialize(Snp, 0, 0);
  }
  // The disable argument is the supported filters that were off: mask 0x1F and setting 0x05 give
  // 0x1A. With no saved addresses the reset flag is TRUE and List stays null.
  if (!EFI_ERROR(Status)) {
    *MediaPresent = Mode->MediaPresent;
    Status =
        Snp->ReceiveFilters(Snp, Setting, Mask ^ Setting, Count == 0 ? TRUE : FALSE, Count, List);
  }
  if (List != nullptr) {
    ReleasePool(List);
  }
  return Status;
}

// Brings a stopped or started interface up far enough to read its media, then back.
EFI_STATUS InitializeBriefly(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  // Remembered now because Start changes the state that decides whether Stop is due at the end.
  bool WasStopped = Snp->Mode->State == EfiSimpleNetworkStopped;
  if (WasStopped) {
    if (EFI_STATUS Status = Snp->Start(Snp); EFI_ERROR(Status)) {
      Snp->Stop(Snp);
      return Status;
    }
  }
  if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
    // Leave it as it was found, also when the probe fails.
    if (WasStopped) {
      Snp->Stop(Snp);
    }
    return EFI_DEVICE_ERROR;
  }
  *MediaPresent = Snp->Mode->MediaPresent;
  EFI_STATUS Status = Snp->Shutdown(Snp);
  // Stop follows even when Shutdown failed, and the earlier of two errors is the one returned.
  if (WasStopped) {
    EFI_STATUS Stopped = Snp->Stop(Snp);
    if (!EFI_ERROR(Status)) {
      Status = Stopped;
    }
  }
  return Status;
}

} // namespace

EFI_HANDLE FindSnpHandle(EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  VOID *Interface = nullptr;
  EFI_HANDLE Found = nullptr;
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                                    &Interface))) {
    Found = Handle;
  } else {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = GetHandleDevicePath(Handle);
    if (Remaining == nullptr) {
      return nullptr;
    }
    // LocateDevicePath picks the handle with the longest matching path that carries the protocol,
    // so a child's handle leads to its parent interface. It advances Remaining, which is a local
    // copy of the pointer.
    if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                                       &Remaining, &Found)) ||
        EFI_ERROR(ModuleBootServices->HandleProtocol(Found, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                                     &Interface))) {
      return nullptr;
    }
  }
  if (Snp != nullptr) {
    *Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
  }
  return Found;
}

EFI_STATUS ProbeMediaBySnp(EFI_HANDLE Handle, BOOLEAN *MediaPresent) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (MediaPresent == nullptr || FindSnpHandle(Handle, &Snp) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  // Both output pointers are null because the call is made just to refresh MediaPresent in Mode.
  if (EFI_STATUS Status = Snp->GetStatus(Snp, nullptr, nullptr); EFI_ERROR(Status)) {
    return Status;
  }
  if (Snp->Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }
  switch (Snp->Mode->State) {
  case EfiSimpleNetworkInitialized:
    return ReinitializeKeepingFilters(Snp, MediaPresent);
  case EfiSimpleNetworkStopped:
  case EfiSimpleNetworkStarted:
    return InitializeBriefly(Snp, MediaPresent);
  default:
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS PollMediaState(EFI_HANDLE Handle, UINT64 Timeout, EFI_STATUS *MediaState) {
  if (MediaState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MediaState = EFI_SUCCESS;
  EFI_HANDLE SnpHandle = FindSnpHandle(Handle, nullptr);
  if (SnpHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(
          SnpHandle, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, &Interface))) {
    auto *Aip = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL *>(Interface);
    EFI_STATUS Status = ReadMediaState(Aip, MediaState);
    if (!EFI_ERROR(Status)) {
      // With less than one period to spend, EFI_NOT_READY is itself a valid answer and the call
      // succeeds.
      if (*MediaState != EFI_NOT_READY || Timeout < kPollPeriod) {
        return EFI_SUCCESS;
      }
      return WaitForMediaState(Aip, Timeout, MediaState);
    }
    // Only EFI_UNSUPPORTED falls through to the probe; another read error goes straight to the
    // caller.
    if (Status != EFI_UNSUPPORTED) {
      return Status;
    }
  }
  BOOLEAN Present = FALSE;
  EFI_STATUS Status = ProbeMediaBySnp(SnpHandle, &Present);
  // When the probe fails, *MediaState keeps the EFI_SUCCESS set at the start, so callers must look
  // at the return status first.
  if (!EFI_ERROR(Status)) {
    *MediaState = Present ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  return Status;
}
