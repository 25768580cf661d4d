// The IPsec recording double: both members record their arguments and give the set answer,
// leaving the fragments and options as they were unless the test asks for replacements.
#include "platform/network/IpsecDouble.h"

#include "platform/core/Records.h"

namespace platform::net {
namespace {

// Stands in for IPsec during tests by logging calls and, on request, swapping the payload for a
// copy. Both protocol members pass through Record, which finds the double behind the interface,
// stores the arguments and then may call ReplaceFragments. The caller signals the recycle event it
// was given when done with a replacement, and RecycleCopy then does the counting and cleanup. The
// boot services pointer here is shared by these steps and is set by InstallIpsecDouble, which
// therefore has to run first.
EFI_BOOT_SERVICES *gIpsecBs = nullptr;

VOID EFIAPI RecycleCopy(EFI_EVENT Event, VOID *Context) {
  auto *C = static_cast<IpsecDouble::Copy *>(Context);
  C->Owner->Recycled += 1;
  // Only the contents go: the Copy record stays in Copies, so the writes here remain valid and the
  // test can still look at it. The event is closed once it has fired, and Recycle is nulled so
  // that no stale handle remains.
  C->Bytes.clear();
  gIpsecBs->CloseEvent(Event);
  C->Recycle = nullptr;
}

// A copy of the payload in one fragment of the double's own.
void ReplaceFragments(IpsecDouble &D, EFI_IPSEC_FRAGMENT_DATA **Fragments, UINT32 *FragmentCount,
                      EFI_EVENT *RecycleSignal) {
  // The record lives on the heap because the event's context and the fragment pointer handed out
  // both refer to it; moving its owner into Copies does not move it.
  auto C = std::make_unique<IpsecDouble::Copy>();
  C->Owner = &D;
  for (UINT32 I = 0; I < *FragmentCount; ++I) {
    const auto *Bytes = static_cast<const uint8_t *>((*Fragments)[I].FragmentBuffer);
    C->Bytes.insert(C->Bytes.end(), Bytes, Bytes + (*Fragments)[I].FragmentLength);
  }
  // Taken only after the last insertion, since a growing vector may move its bytes. Fragments of 8
  // and 100 bytes become one of 108.
  C->Fragment = {UINT32(C->Bytes.size()), C->Bytes.data()};
  if (EFI_ERROR(gIpsecBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleCopy, C.get(),
                                      &C->Recycle))) {
    // Nothing of the caller's has been changed yet, so it goes on with its original fragments and
    // Replaced is not counted.
    return;
  }
  *Fragments = &C->Fragment;
  *FragmentCount = 1;
  *RecycleSignal = C->Recycle;
  D.Replaced += 1;
  D.Copies.push_back(std::move(C));
}

EFI_STATUS Record(bool Extended, EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE Nic, UINT8 IpVersion,
                  VOID *IpHead, UINT8 *LastHead, UINT32 *OptionsLength,
                  EFI_IPSEC_FRAGMENT_DATA **Fragments, UINT32 *FragmentCount,
                  EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
  auto *D = RecordFromInterface<IpsecDouble, &IpsecDouble::Ipsec, IpsecDouble::kSignature>(This);
  // A call rejected here leaves no entry in Calls.
  if (D == nullptr || IpHead == nullptr || Fragments == nullptr || FragmentCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IpsecCall Call{};
  Call.Extended = Extended;
  Call.Nic = Nic;
  Call.IpVersion = IpVersion;
  const auto *Head = static_cast<const uint8_t *>(IpHead);
  // IpHead must have this many readable bytes: 40 for version 6, 20 for any other value. IPv4
  // options are not copied.
  Call.Header.assign(Head, Head + (IpVersion == 6 ? 40 : 20));
  // A null pointer is recorded as 0, so a test cannot tell it from a real zero.
  Call.LastHead = LastHead != nullptr ? *LastHead : 0;
  Call.OptionsLength = OptionsLength != nullptr ? *OptionsLength : 0;
  Call.FragmentCount = *FragmentCount;
  for (UINT32 I = 0; I < *FragmentCount && *Fragments != nullptr; ++I) {
    Call.PayloadLength += (*Fragments)[I].FragmentLength;
  }
  Call.Direction = Direction;
  // Stored before any replacement, so the entry shows the fragments as the caller passed them.
  D->Calls.push_back(Call);
  if (RecycleSignal != nullptr) {
    *RecycleSignal = nullptr; // nothing of ours to give back
  }
  // An error answer replaces nothing, and without RecycleSignal the caller could not give the copy
  // back.
  if (D->Replace && !EFI_ERROR(D->Answer) && *Fragments != nullptr && RecycleSignal != nullptr) {
    ReplaceFragments(*D, Fragments, FragmentCount, RecycleSignal);
  }
  return D->Answer;
}

// The unnamed argument, the options pointer, is neither recorded nor changed; only the options
// length reaches Record.
EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE Nic, UINT8 IpVersion,
                             VOID *IpHead, UINT8 *LastHead, VOID **, UINT32 *OptionsLength,
                             EFI_IPSEC_FRAGMENT_DATA **Fragments, UINT32 *FragmentCount,
                             EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
  return Record(true, This, Nic, IpVersion, IpHead, LastHead, OptionsLength, Fragments,
                FragmentCount, Direction, RecycleSignal);
}

EFI_STATUS EFIAPI Process(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE Nic, UINT8 IpVersion, VOID *IpHead,
                          UINT8 *LastHead, VOID **, UINT32 *OptionsLength,
                          EFI_IPSEC_FRAGMENT_DATA **Fragments, UINT32 *FragmentCount,
                          EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
  return Record(false, This, Nic, IpVersion, IpHead, LastHead, OptionsLength, Fragments,
                FragmentCount, Direction, RecycleSignal);
}

void EFIAPI Ignore(EFI_EVENT, VOID *) {}

} // namespace

std::unique_ptr<IpsecDouble> InstallIpsecDouble(EFI_BOOT_SERVICES *BS) {
  gIpsecBs = BS;
  auto D = std::make_unique<IpsecDouble>();
  D->Ipsec = {
      .ProcessExt = ProcessExt,
      .Process = Process,
      .DisabledEvent = nullptr,
      .DisabledFlag = FALSE,
  };
  // The event is created before the protocol is installed, so whoever finds the protocol finds
  // DisabledEvent already filled in. If the event fails, the installation is not attempted.
  if (EFI_ERROR(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                &D->Ipsec.DisabledEvent)) ||
      EFI_ERROR(BS->InstallMultipleProtocolInterfaces(&D->Handle, &EFI_IPSEC2_PROTOCOL_GUID,
                                                      &D->Ipsec, nullptr))) {
    return nullptr;
  }
  return D;
}

} // namespace platform::net
