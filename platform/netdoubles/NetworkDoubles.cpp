// The network interface doubles.
#include "platform/netdoubles/NetworkDoubles.h"
#include "platform/core/Records.h"

#include "platform/core/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// InstallNetworkDouble stores this in the record, and FromSnp and FromAip hand it to the lookup
// that goes from an interface pointer back to the record.
constexpr UINT32 kSignature = SIGNATURE_32('N', 'D', 'B', 'L');

// Set by InstallNetworkDouble and used by GetInformation to allocate its result. All doubles share
// it, so the last installation decides which services are used.
EFI_BOOT_SERVICES *gBootServices = nullptr;

// Gets from the protocol pointer a driver holds to the double behind it. The downcast relies on
// the record having been created as a NetworkDouble; a null result stays null and is turned into
// an error by Enter.
NetworkDouble *FromSnp(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return static_cast<NetworkDouble *>(
      RecordFromInterface<NetworkInterfaces, &NetworkInterfaces::Snp, kSignature>(This));
}

NetworkDouble *FromAip(EFI_ADAPTER_INFORMATION_PROTOCOL *This) {
  return static_cast<NetworkDouble *>(
      RecordFromInterface<NetworkInterfaces, &NetworkInterfaces::Aip, kSignature>(This));
}

// Records the call; true with *Status set when the member must fail (bad This or injected).
bool Enter(NetworkDouble *D, const std::string &Call, EFI_STATUS *Status) {
  if (D == nullptr) {
    *Status = EFI_INVALID_PARAMETER;
    return true;
  }
  // Recorded before the failure lookup, so a call that is made to fail still shows up in the list.
  D->Calls.push_back(Call);
  // Failures are keyed by the bare member name: "Initialize(0,0)" is looked up as "Initialize". A
  // call without a parenthesis is used whole, because substr takes npos as the rest of the string.
  std::string Name = Call.substr(0, Call.find('('));
  auto It = D->Failures.find(Name);
  // The entry stays in the map, so the member goes on failing until the entry is removed.
  if (It != D->Failures.end()) {
    *Status = It->second;
    return true;
  }
  return false;
}

// Moves from one state to the next; the status a driver gives for a call in the wrong state.
EFI_STATUS Transition(NetworkDouble *D, UINT32 From, UINT32 To) {
  // In the wrong state nothing changes, and the status tells a stopped interface from one that is
  // started or initialized at the wrong time.
  if (D->Mode.State != From) {
    return D->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  D->Mode.State = To;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  if (Enter(D, "Start", &Status)) {
    return Status;
  }
  // Tested here because Transition would answer EFI_DEVICE_ERROR for an interface that is already
  // running.
  if (D->Mode.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  return Transition(D, EfiSimpleNetworkStopped, EfiSimpleNetworkStarted);
}

EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  if (Enter(D, "Stop", &Status)) {
    return Status;
  }
  // Only a started interface can stop. An initialized one gets EFI_DEVICE_ERROR and has to go
  // through Shutdown first.
  return Transition(D, EfiSimpleNetworkStarted, EfiSimpleNetworkStopped);
}

EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  // The extra buffer sizes appear in the recorded call and have no other effect.
  if (Enter(D, "Initialize(" + std::to_string(ExtraRx) + "," + std::to_string(ExtraTx) + ")",
            &Status)) {
    return Status;
  }
  Status = Transition(D, EfiSimpleNetworkStarted, EfiSimpleNetworkInitialized);
  // Config.Link reaches the mode data only here, so a later change of the link stays unseen until
  // the next successful Initialize. Before the first one, MediaPresent holds the value from the
  // configuration.
  if (!EFI_ERROR(Status)) {
    // A fresh initialisation reads the link and starts with no filters.
    D->Mode.MediaPresent = D->Config.Link;
    D->Mode.ReceiveFilterSetting = 0;
    D->Mode.MCastFilterCount = 0;
    std::memset(D->Mode.MCastFilter, 0, sizeof(D->Mode.MCastFilter));
  }
  return Status;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  if (Enter(D, "Reset", &Status)) {
    return Status;
  }
  // The state, the filters and the media flag are all left as they were.
  return D->Mode.State == EfiSimpleNetworkInitialized ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  if (Enter(D, "Shutdown", &Status)) {
    return Status;
  }
  // Goes back to started, not to stopped, and leaves the filter settings in Mode until the next
  // Initialize clears them.
  return Transition(D, EfiSimpleNetworkInitialized, EfiSimpleNetworkStarted);
}

EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                 BOOLEAN ResetMCastFilter, UINTN Count, EFI_MAC_ADDRESS *List) {
  NetworkDouble *D = FromSnp(This);
  // The longest text, with two 8-digit masks and a 20-digit count, has 64 characters, so it is not
  // cut off.
  char Call[96];
  std::snprintf(Call, sizeof(Call), "ReceiveFilters(0x%x,0x%x,%s,%zu)", Enable, Disable,
                ResetMCastFilter ? "reset" : "keep", size_t(Count));
  EFI_STATUS Status;
  if (Enter(D, Call, &Status)) {
    return Status;
  }
  if (D->Mode.State != EfiSimpleNetworkInitialized) {
    return D->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  UINT32 Mask = D->Mode.ReceiveFilterMask;
  // All arguments are tested before Mode is touched, so a refused call changes no filter. The list
  // may be null when the multicast filters are being reset or Count is 0.
  if (((Enable | Disable) & ~Mask) != 0 || Count > D->Mode.MaxMCastFilterCount ||
      (!ResetMCastFilter && Count != 0 && List == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Disable is applied last, so a bit in both masks ends up clear: setting 0x01 with Enable 0x06
  // and Disable 0x03 gives 0x07, then 0x04.
  D->Mode.ReceiveFilterSetting = (D->Mode.ReceiveFilterSetting | Enable) & ~Disable;
  // A reset ignores the list passed with it. With no reset and a Count of 0, the present list is
  // kept.
  if (ResetMCastFilter) {
    D->Mode.MCastFilterCount = 0;
  } else if (Count != 0) {
    // Count was held to MaxMCastFilterCount above, which installation sets to the size of this
    // array.
    std::memcpy(D->Mode.MCastFilter, List, Count * sizeof(EFI_MAC_ADDRESS));
    D->Mode.MCastFilterCount = UINT32(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                            VOID **TxBuf) {
  NetworkDouble *D = FromSnp(This);
  EFI_STATUS Status;
  if (Enter(D, "GetStatus", &Status)) {
    return Status;
  }
  // StatusInEveryState switches the state test off, so the call also succeeds on an interface that
  // is stopped or only started.
  if (!D->Config.StatusInEveryState && D->Mode.State != EfiSimpleNetworkInitialized) {
    return D->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  // Both outputs are optional. No interrupt is ever reported and no transmit buffer is handed
  // back.
  if (InterruptStatus != nullptr) {
    *InterruptStatus = 0;
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
  }
  return EFI_SUCCESS;
}

// Members the media probe never needs.
EFI_STATUS EFIAPI StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, EFI_MAC_ADDRESS *) {
  // This member and the other unsupported ones do not go through Enter, so their calls are not
  // recorded and cannot be given an injected failure.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Statistics(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, UINTN *,
                             EFI_NETWORK_STATISTICS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, EFI_IP_ADDRESS *,
                               EFI_MAC_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NvData(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, UINTN, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN, UINTN, VOID *, EFI_MAC_ADDRESS *,
                           EFI_MAC_ADDRESS *, UINT16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Receive(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN *, UINTN *, VOID *,
                          EFI_MAC_ADDRESS *, EFI_MAC_ADDRESS *, UINT16 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type,
                                 VOID **Block, UINTN *Size) {
  NetworkDouble *D = FromAip(This);
  EFI_STATUS Status;
  if (Enter(D, "GetInformation", &Status)) {
    return Status;
  }
  // The time is kept before the arguments are tested, so a refused request also counts and moves
  // the media state sequence on. A failure injected through Enter does not get this far.
  D->InformationTimes.push_back(Now());
  if (Type == nullptr || Block == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (D->Config.InformationFailure != EFI_SUCCESS) {
    return D->Config.InformationFailure;
  }
  if (!(*Type == EFI_ADAPTER_INFO_MEDIA_STATE_GUID)) {
    return EFI_UNSUPPORTED;
  }
  // Each request takes the next configured state and the last one repeats: with two states,
  // requests one, two and three use index 0, 1 and 1. The list must not be empty, or the
  // subtraction would wrap; the protocol is installed only when it has entries.
  size_t Index = std::min(D->InformationTimes.size(), D->Config.MediaStates.size()) - 1;
  VOID *Buffer = nullptr;
  // The block comes from pool memory because it passes to the caller, who releases it with
  // FreePool.
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData,
                                            sizeof(EFI_ADAPTER_INFO_MEDIA_STATE), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(Buffer)->MediaState = D->Config.MediaStates[Index];
  *Block = Buffer;
  *Size = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, const EFI_GUID *, VOID *,
                                 UINTN) {
  // Not recorded in Calls either.
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **, UINTN *) {
  return EFI_UNSUPPORTED;
}

} // namespace

std::unique_ptr<NetworkDouble> InstallNetworkDouble(EFI_BOOT_SERVICES *BS,
                                                    const NetworkDoubleConfig &Config) {
  gBootServices = BS;
  // The record is on the heap so that its address stays the same when the pointer is moved. The
  // installed interfaces, the mode pointer and the device path all lead into it, so the caller
  // must keep it alive while they are in use.
  auto D = std::make_unique<NetworkDouble>();
  D->Signature = kSignature;
  D->Config = Config;
  D->Snp = {
      .Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
      .Start = Start,
      .Stop = Stop,
      .Initialize = Initialize,
      .Reset = Reset,
      .Shutdown = Shutdown,
      .ReceiveFilters = ReceiveFilters,
      .StationAddress = StationAddress,
      .Statistics = Statistics,
      .MCastIpToMac = MCastIpToMac,
      .NvData = NvData,
      .GetStatus = GetStatus,
      .Transmit = Transmit,
      .Receive = Receive,
      .WaitForPacket = nullptr,
      .Mode = &D->Mode,
  };
  D->Aip = {
      .GetInformation = GetInformation,
      .SetInformation = SetInformation,
      .GetSupportedTypes = GetSupportedTypes,
  };
  std::memset(&D->Mode, 0, sizeof(D->Mode));
  D->Mode.State = Config.State;
  D->Mode.HwAddressSize = 6;
  D->Mode.MediaHeaderSize = 14;
  D->Mode.MaxPacketSize = 1500;
  D->Mode.ReceiveFilterMask = Config.ReceiveFilterMask;
  D->Mode.ReceiveFilterSetting = Config.ReceiveFilterSetting;
  D->Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  // Extra filters in the configuration are dropped, so the loop below stays inside the fixed
  // array.
  D->Mode.MCastFilterCount =
      UINT32(std::min<size_t>(Config.MCastFilter.size(), MAX_MCAST_FILTER_CNT));
  for (UINT32 I = 0; I < D->Mode.MCastFilterCount; ++I) {
    D->Mode.MCastFilter[I] = Config.MCastFilter[I];
  }
  const UINT8 Mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  // Only the first 6 bytes of each address field are set; the rest are still zero from the memset.
  std::memcpy(D->Mode.CurrentAddress.Addr, Mac, 6);
  std::memcpy(D->Mode.PermanentAddress.Addr, Mac, 6);
  std::memset(D->Mode.BroadcastAddress.Addr, 0xff, 6);
  D->Mode.IfType = 1;
  D->Mode.MediaPresentSupported = Config.MediaPresentSupported;
  D->Mode.MediaPresent = Config.MediaPresent;

  // MAC address node: header, 32 address bytes, interface type; then the end node.
  D->DevicePath = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0};
  // The node length of 37 is 4 header bytes, these 32 and the interface type. It must follow the
  // address set above, since the bytes are copied now. With the 4-byte end node the path has 41
  // bytes.
  D->DevicePath.insert(D->DevicePath.end(), D->Mode.CurrentAddress.Addr,
                       D->Mode.CurrentAddress.Addr + 32);
  D->DevicePath.push_back(D->Mode.IfType);
  D->DevicePath.insert(D->DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                             END_DEVICE_PATH_LENGTH, 0});

  // A null handle makes the first installation create one, and the later calls add their protocols
  // to that same handle.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(BS->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, D->DevicePath.data())) ||
      EFI_ERROR(BS->InstallProtocolInterface(&Handle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, &D->Snp))) {
    return nullptr;
  }
  // With no media states the handle carries no adapter information protocol, which gives a driver
  // an interface that lacks it.
  if (!Config.MediaStates.empty() &&
      EFI_ERROR(BS->InstallProtocolInterface(&Handle, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, &D->Aip))) {
    return nullptr;
  }
  D->Handle = Handle;
  return D;
}

// Joins the recorded calls, as in "Start, Initialize(0,0)", and empties the list, so each use
// shows only what happened since the previous one. InformationTimes is kept, so the media state
// sequence does not start again.
std::string TakeCalls(NetworkDouble &Double) {
  std::string Out;
  for (const std::string &Call : Double.Calls) {
    Out += (Out.empty() ? "" : ", ") + Call;
  }
  Double.Calls.clear();
  return Out;
}

} // namespace platform
