// The simple network protocol of a platform NIC: the UEFI state machine (stopped, started,
// initialised), receive filters applied in software to every frame the link delivers (unicast
// to the station address, broadcast, the multicast list, all multicast, promiscuous), transmit
// with or without a media header built here, the recycled transmit buffers of GetStatus, the
// statistics, and the media state read from the link's carrier whenever it is asked for.
//
// Frames arrive through the platform's waits (Link); WaitForPacket is a wait event whose check
// pumps the link, and OnReceive lets the managed network poll on arrival.
#include "platform/network/Nic.h"

#include "platform/core/Records.h"

#include <algorithm>
#include <cstring>

namespace platform::net {
namespace {

// Implements the protocol as callbacks that share one Nic: its Mode holds the state and filters,
// Received the accepted frames and Recycled the sent buffers. InstallSimpleNetwork fills the
// table, and a caller then goes through Start, Initialize and ReceiveFilters before frames reach
// it. Incoming frames pass through Nic::Pump, which is run by link arrival, GetStatus, Receive and
// the wait event, so a polling caller and a waiting one see the same queue.
// SetSimpleNetworkServices must come before InstallSimpleNetwork, which creates an event through
// gBs.
EFI_BOOT_SERVICES *gBs = nullptr;

// Limits both a single take from the link and the total held in Received.
constexpr size_t kReceiveQueue = 256;
// Once this many sent buffers wait to be collected, SnpTransmit refuses more.
constexpr size_t kRecycleSlots = 64;
// Ethernet header length: two 6-byte addresses and a 2-byte protocol number.
constexpr UINT32 kHeader = 14;
constexpr UINT32 kAllFilters =
    EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
    EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
    EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

Nic *FromSnp(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return RecordFromInterface<Nic, &Nic::Snp, Nic::kSignature>(This);
}

bool IsBroadcast(const uint8_t *Mac) {
  return std::all_of(Mac, Mac + 6, [](uint8_t B) { return B == 0xff; });
}

// Whether the receive filters let a frame for Dest through.
bool Accepts(const Nic &N, const uint8_t *Dest) {
  // The tests run from the widest filter to the narrowest. A cleared setting lets nothing through,
  // which is the condition right after Initialize.
  UINT32 F = N.Mode.ReceiveFilterSetting;
  if ((F & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) {
    return true;
  }
  // Has to come before the multicast test: a broadcast address also has the group bit set and
  // would otherwise be judged by the multicast filters.
  if (IsBroadcast(Dest)) {
    return (F & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  // The lowest bit of the first byte marks a group address, so 01:00:5e:... is multicast and
  // 02:... is not.
  if ((Dest[0] & 1) != 0) {
    if ((F & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) {
      return true;
    }
    if ((F & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
      return false;
    }
    for (UINT32 I = 0; I < N.Mode.MCastFilterCount; ++I) {
      if (std::memcmp(N.Mode.MCastFilter[I].Addr, Dest, 6) == 0) {
        return true;
      }
    }
    return false;
  }
  return (F & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         std::memcmp(N.Mode.CurrentAddress.Addr, Dest, 6) == 0;
}

void UpdateMedia(Nic &N) {
  N.Mode.MediaPresent = N.Wire.Carrier();
}

// Checks the record for null as well, so callers can pass the FromSnp result straight in and use
// it after success. In the wrong state, a stopped interface gives EFI_NOT_STARTED and any other
// mismatch EFI_DEVICE_ERROR; Transmit on an interface that is only started gets the latter.
EFI_STATUS NeedState(const Nic *N, UINT32 State) {
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (N->Mode.State == State) {
    return EFI_SUCCESS;
  }
  return N->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = FromSnp(This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (N->Mode.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  N->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

// Works only from the started state; an initialised interface must go through Shutdown first.
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkStarted); EFI_ERROR(S)) {
    return S;
  }
  N->Mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

// Also forgets both queues, so sent buffers not yet collected will no longer come back through
// GetStatus.
void ClearFilters(Nic &N) {
  N.Mode.ReceiveFilterSetting = 0;
  N.Mode.MCastFilterCount = 0;
  std::memset(N.Mode.MCastFilter, 0, sizeof(N.Mode.MCastFilter));
  N.Received.clear();
  N.Recycled.clear();
}

// The extra buffer sizes are ignored. Filters start out empty, so the caller must enable some
// before any frame is accepted.
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  Nic *N = FromSnp(This);
  if (N == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (N->Mode.State == EfiSimpleNetworkInitialized) {
    return EFI_ALREADY_STARTED; // no change of state, as the standard allows
  }
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkStarted); EFI_ERROR(S)) {
    return S;
  }
  ClearFilters(*N);
  N->Wire.Begin();
  UpdateMedia(*N);
  N->Mode.State = EfiSimpleNetworkInitialized;
  return EFI_SUCCESS;
}

// Empties the queues but keeps the state and the receive filters, unlike Shutdown, which clears
// the filters too.
EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  N->Received.clear();
  N->Recycled.clear();
  UpdateMedia(*N);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  ClearFilters(*N);
  N->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

// All arguments are checked before anything changes, so a refused call leaves the filters and the
// list as they were.
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                    UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                                    EFI_MAC_ADDRESS *List) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  if (((Enable | Disable) & ~N->Mode.ReceiveFilterMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A reset request takes precedence over a supplied list, and a count of zero without a reset
  // keeps the present list.
  bool NewList = !ResetMCastFilter && Count != 0;
  if (NewList) {
    if (Count > N->Mode.MaxMCastFilterCount || List == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN I = 0; I < Count; ++I) {
      if ((List[I].Addr[0] & 1) == 0) {
        return EFI_INVALID_PARAMETER; // not a multicast address
      }
    }
  }
  if ((Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0 && !ResetMCastFilter && Count == 0 &&
      N->Mode.MCastFilterCount == 0) {
    return EFI_INVALID_PARAMETER; // multicast reception without a list
  }
  // Disable is applied last, so a bit named in both ends up off: setting 1 with Enable 4 and
  // Disable 4 stays 1.
  N->Mode.ReceiveFilterSetting = (N->Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    N->Mode.MCastFilterCount = 0;
    std::memset(N->Mode.MCastFilter, 0, sizeof(N->Mode.MCastFilter));
  } else if (NewList) {
    // Cleared first so that a shorter list leaves no old addresses visible behind it in Mode.
    std::memset(N->Mode.MCastFilter, 0, sizeof(N->Mode.MCastFilter));
    for (UINTN I = 0; I < Count; ++I) {
      std::memcpy(N->Mode.MCastFilter[I].Addr, List[I].Addr, 6);
    }
    N->Mode.MCastFilterCount = UINT32(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                    EFI_MAC_ADDRESS *New) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  // New is not looked at when Reset is set.
  if (Reset) {
    N->Mode.CurrentAddress = N->Mode.PermanentAddress;
    return EFI_SUCCESS;
  }
  // The address is the Linux interface's; changing it here would split the two views.
  return New == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Size always receives the full table size, so passing a null Table asks for it and gets
// EFI_BUFFER_TOO_SMALL. With both null, the call can still clear the counters through Reset.
EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                EFI_NETWORK_STATISTICS *Table) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  if (Size == nullptr && Table != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Size != nullptr) {
    UINTN Have = *Size;
    *Size = sizeof(EFI_NETWORK_STATISTICS);
    if (Table == nullptr || Have < sizeof(EFI_NETWORK_STATISTICS)) {
      if (Table != nullptr) {
        // A short table receives as many leading bytes as fit.
        std::memcpy(Table, &N->Statistics, Have);
      }
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      *Table = N->Statistics;
    }
  }
  if (Reset) {
    N->Statistics = {};
  }
  return Status;
}

EFI_STATUS EFIAPI SnpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                  EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  Nic *N = FromSnp(This);
  if (N == nullptr || Ip == nullptr || Mac == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // NeedState does not fit here, because the mapping is allowed both when started and when
  // initialised.
  if (N->Mode.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  std::memset(Mac, 0, sizeof(*Mac));
  if (IPv6) {
    if (Ip->v6.Addr[0] != 0xff) {
      return EFI_INVALID_PARAMETER;
    }
    // The low 32 bits of the group follow the 33:33 prefix: ff02::1:ff00:1234 becomes
    // 33:33:ff:00:12:34.
    const uint8_t Mapped[6] = {
        0x33, 0x33, Ip->v6.Addr[12], Ip->v6.Addr[13], Ip->v6.Addr[14], Ip->v6.Addr[15]};
    std::memcpy(Mac->Addr, Mapped, 6);
    return EFI_SUCCESS;
  }
  // Only a first byte from 224 to 239 has the top bits 1110 that mark an IPv4 multicast address.
  if ((Ip->v4.Addr[0] & 0xf0) != 0xe0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t Mapped[6] = {0x01,           0x00,          0x5e, uint8_t(Ip->v4.Addr[1] & 0x7f),
                             Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Mapped, 6);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN, UINTN, UINTN, VOID *) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  return EFI_UNSUPPORTED; // no non-volatile storage (NvRamSize 0)
}

// The receive bit is not latched but follows the queue, so it stays set until Receive has drained
// it. Each call hands back at most one sent buffer, oldest first, and the transmit bit is reported
// only along with such a buffer.
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                               VOID **TxBuf) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  N->Pump();
  UpdateMedia(*N);
  if (InterruptStatus != nullptr) {
    *InterruptStatus = N->Received.empty() ? 0 : EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT;
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    if (!N->Recycled.empty()) {
      *TxBuf = N->Recycled.front();
      N->Recycled.erase(N->Recycled.begin());
      if (InterruptStatus != nullptr) {
        *InterruptStatus |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
      }
    }
  }
  return EFI_SUCCESS;
}

// BufferSize includes the media header. With HeaderSize 0 the caller has already built the header;
// with 14 it is written over the first 14 bytes of Buffer, which must be left free for it.
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize,
                              VOID *Buffer, EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest,
                              UINT16 *Protocol) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize < kHeader) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (HeaderSize != 0 && (HeaderSize != kHeader || Dest == nullptr || Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Room for a 4-byte 802.1Q tag above the maximum, which the managed network adds.
  if (BufferSize > kHeader + N->Mode.MaxPacketSize + 4) {
    return EFI_INVALID_PARAMETER;
  }
  if (N->Recycled.size() >= kRecycleSlots) {
    return EFI_NOT_READY; // the caller must take its buffers back through GetStatus first
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  if (HeaderSize != 0) {
    std::memcpy(Bytes, Dest->Addr, 6);
    std::memcpy(Bytes + 6, (Src != nullptr ? Src : &N->Mode.CurrentAddress)->Addr, 6);
    // The protocol number goes out high byte first: 0x0800 is sent as 08 00.
    Bytes[12] = uint8_t(*Protocol >> 8);
    Bytes[13] = uint8_t(*Protocol);
  }
  ++N->Statistics.TxTotalFrames;
  if (!N->Wire.Send(Bytes, BufferSize)) {
    ++N->Statistics.TxErrorFrames;
    return EFI_DEVICE_ERROR;
  }
  ++N->Statistics.TxGoodFrames;
  N->Statistics.TxTotalBytes += BufferSize;
  if (IsBroadcast(Bytes)) {
    ++N->Statistics.TxBroadcastFrames;
  } else if ((Bytes[0] & 1) != 0) {
    ++N->Statistics.TxMulticastFrames;
  } else {
    ++N->Statistics.TxUnicastFrames;
  }
  // Queued only after a successful send; after an error the buffer stays with the caller and never
  // appears in GetStatus.
  N->Recycled.push_back(Buffer);
  return EFI_SUCCESS;
}

// Copies out the oldest frame, media header included. The optional outputs are read from that
// header, and any of them may be null.
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                             UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *Src,
                             EFI_MAC_ADDRESS *Dest, UINT16 *Protocol) {
  Nic *N = FromSnp(This);
  if (EFI_STATUS S = NeedState(N, EfiSimpleNetworkInitialized); EFI_ERROR(S)) {
    return S;
  }
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  N->Pump();
  if (N->Received.empty()) {
    return EFI_NOT_READY;
  }
  Frame &F = N->Received.front();
  // The frame stays queued and the needed size is returned, so the caller can retry with a larger
  // buffer.
  if (*BufferSize < F.size()) {
    *BufferSize = F.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = F.size();
  std::memcpy(Buffer, F.data(), F.size());
  if (HeaderSize != nullptr) {
    *HeaderSize = kHeader;
  }
  if (Dest != nullptr) {
    std::memset(Dest, 0, sizeof(*Dest));
    std::memcpy(Dest->Addr, F.data(), 6);
  }
  if (Src != nullptr) {
    std::memset(Src, 0, sizeof(*Src));
    std::memcpy(Src->Addr, F.data() + 6, 6);
  }
  if (Protocol != nullptr) {
    *Protocol = UINT16((F[12] << 8) | F[13]);
  }
  // Removed last, because F refers to this queue entry until here.
  N->Received.pop_front();
  return EFI_SUCCESS;
}

// Runs when someone checks or waits on the event. Signalling it from here completes the wait;
// without a queued frame it stays unsignalled and will be checked again.
void EFIAPI CheckWaitForPacket(EFI_EVENT Event, VOID *Context) {
  auto *N = static_cast<Nic *>(Context);
  if (N->Mode.State != EfiSimpleNetworkInitialized) {
    return;
  }
  N->Pump();
  if (!N->Received.empty()) {
    gBs->SignalEvent(Event);
  }
}

} // namespace

void SetSimpleNetworkServices(EFI_BOOT_SERVICES *BS) {
  gBs = BS;
}

// Reads the link even when the interface is not initialised, so old frames do not pile up there.
// Frames the link itself dropped count only as dropped; each frame handled in the loop counts in
// the total and then as either good or dropped.
void Nic::Pump() {
  std::deque<Frame> Fresh;
  uint64_t Dropped = 0;
  Wire.Take(Fresh, kReceiveQueue, Dropped); // beyond a full queue: read and dropped
  Statistics.RxDroppedFrames += Dropped;
  for (Frame &F : Fresh) {
    ++Statistics.RxTotalFrames;
    if (Mode.State != EfiSimpleNetworkInitialized || !Accepts(*this, F.data())) {
      ++Statistics.RxDroppedFrames;
      continue;
    }
    // Keeps the queued frames and drops the new ones: with 250 queued and 10 accepted, 6 are added
    // and 4 dropped.
    if (Received.size() >= kReceiveQueue) {
      ++Statistics.RxDroppedFrames;
      continue;
    }
    ++Statistics.RxGoodFrames;
    Statistics.RxTotalBytes += F.size();
    if (IsBroadcast(F.data())) {
      ++Statistics.RxBroadcastFrames;
    } else if ((F[0] & 1) != 0) {
      ++Statistics.RxMulticastFrames;
    } else {
      ++Statistics.RxUnicastFrames;
    }
    // Moved last, since the counters above still read the frame's size and address.
    Received.push_back(std::move(F));
  }
}

// Tests the whole queue and not just the new frames, so OnReceive also runs when earlier frames
// are still waiting.
void Nic::OnArrival() {
  Pump();
  if (!Received.empty() && OnReceive) {
    OnReceive();
  }
}

// The link must be open, because its MAC address and carrier are read here. The event context and
// Snp.Mode point into N, so the Nic must not move afterwards.
void InstallSimpleNetwork(Nic &N) {
  N.Mode = {};
  N.Mode.State = EfiSimpleNetworkStopped;
  N.Mode.HwAddressSize = 6;
  N.Mode.MediaHeaderSize = kHeader;
  // Payload only; the 14-byte media header comes on top.
  N.Mode.MaxPacketSize = 1500;
  N.Mode.ReceiveFilterMask = kAllFilters;
  N.Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(N.Mode.CurrentAddress.Addr, N.Wire.Mac(), 6);
  N.Mode.PermanentAddress = N.Mode.CurrentAddress;
  std::memset(N.Mode.BroadcastAddress.Addr, 0xff, 6);
  N.Mode.IfType = 1; // Ethernet
  N.Mode.MacAddressChangeable = FALSE;
  N.Mode.MultipleTxSupported = TRUE;
  N.Mode.MediaPresentSupported = TRUE;
  UpdateMedia(N);
  EFI_EVENT Wait = nullptr;
  gBs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckWaitForPacket, &N, &Wait);
  N.Snp = {
      .Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
      .Start = SnpStart,
      .Stop = SnpStop,
      .Initialize = SnpInitialize,
      .Reset = SnpReset,
      .Shutdown = SnpShutdown,
      .ReceiveFilters = SnpReceiveFilters,
      .StationAddress = SnpStationAddress,
      .Statistics = SnpStatistics,
      .MCastIpToMac = SnpMCastIpToMac,
      .NvData = SnpNvData,
      .GetStatus = SnpGetStatus,
      .Transmit = SnpTransmit,
      .Receive = SnpReceive,
      .WaitForPacket = Wait,
      .Mode = &N.Mode,
  };
}

} // namespace platform::net
