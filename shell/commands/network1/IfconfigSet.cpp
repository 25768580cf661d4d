// ifconfig -s and -r: the words of -s applied in order through the configuration protocol
// (dhcp; static address, mask and gateway, waiting for duplicate-address detection; dns
// servers), and the renewal of DHCP. Every failure prints one message and ends the command;
// what earlier words set stays set.
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/network1/Ifconfig.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"

namespace {

// Applies ifconfig's -s words and -r renewal to the interfaces collected in the request, using
// each interface's configuration protocol. SetInterfaceConfig walks the argument list and has
// CheckSubcommandWord screen each word against two global masks, which it resets first because
// they outlive a command. An accepted static moves the walk past its three operands, while dns
// takes all that is left and ends it. The two wait events are created once per run and lent to the
// static step. RenewInterfaces shares only the policy setter and works by switching the policy.
const CHAR16 *const kMe = u"ifconfig";

// A word of -s: the bit that marks it seen, and the conflict bits it may not meet.
struct SubcommandRow {
  const CHAR16 *Word;
  UINT32 DuplicateBit;
  UINT32 ConflictMask;
};
// The order of words matters through these bits. After static, dhcp meets conflict bit 0x1 and is
// refused, and the same happens the other way round. The bits of dns overlap with neither, so dns
// may follow either of them.
const SubcommandRow kSubcommands[] = {
    {u"static", 0x1, 0x1},
    {u"dhcp", 0x2, 0x1},
    {u"dns", 0x8, 0x4},
};

// The words accepted so far in this command.
UINT32 gSeenDuplicates;
// Holds the ConflictMask bits of the accepted words, separately from their duplicate bits, so that
// a repeated word and a clashing word get different answers.
UINT32 gSeenConflicts;

// Closes an event when the scope ends.
struct EventGuard {
  EFI_EVENT Event = nullptr;
  // The null test lets a guard be destroyed when its CreateEvent failed or was never reached, as
  // happens to Done when creating the timer fails.
  ~EventGuard() {
    if (Event != nullptr) {
      ModuleBootServices->CloseEvent(Event);
    }
  }
};

// Runs as an event notification, so it only raises the flag; the loop in ApplyStatic sees it
// between two checks of the timer. Context points into the caller's AddressWait, which must
// therefore live until the event is closed.
VOID EFIAPI NoteAddressDone(EFI_EVENT, VOID *Context) {
  *static_cast<BOOLEAN *>(Context) = TRUE;
}

EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_PROTOCOL *Config, UINT32 Policy) {
  return Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
}

// The events one run of -s waits with: a timer bounding the wait for the manual address, and the
// notification that the address was applied.
struct AddressWait {
  EventGuard Timer;
  EventGuard Done;
  BOOLEAN AddressDone = FALSE;
};

// static ADDRESS MASK GATEWAY: the three words after Word. *Next receives the word after them.
SHELL_STATUS ApplyStatic(IfconfigInterface &If, IfconfigArgument *Word, AddressWait &Wait,
                         IfconfigArgument **Next) {
  IfconfigArgument *Words[3] = {};
  IfconfigArgument *At = Word->Next;
  // Slot is a reference into Words, so the loop fills the array in the order address, mask,
  // gateway. A list that ends early is refused before any setting is touched.
  for (IfconfigArgument *&Slot : Words) {
    if (At == nullptr) {
      PrintNetwork1(STR_IFCONFIG_LACK_OPTION);
      return SHELL_INVALID_PARAMETER;
    }
    Slot = At;
    At = At->Next;
  }
  *Next = At;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
  EFI_IPv4_ADDRESS Gateway{};
  // The targets stand in the same order as the words, so one loop converts all three. All of them
  // are parsed before the first protocol call, so a typing error in the gateway leaves the
  // interface as it was.
  UINT8 *const Targets[3] = {Manual.Address.Addr, Manual.SubnetMask.Addr, Gateway.Addr};
  for (UINTN I = 0; I < 3; ++I) {
    if (EFI_ERROR(ConvertTextToIp4(Words[I]->Text, Targets[I]))) {
      PrintNetwork1(STR_IFCONFIG_BAD_ADDRESS, Words[I]->Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const UINT32 GatewayHost = HostOrderIp4(Gateway.Addr);
  if (GatewayHost != 0 && GatewayHost != 0xFFFFFFFF &&
      !IsValidUnicastIp4(GatewayHost, HostOrderIp4(Manual.SubnetMask.Addr))) {
    PrintNetwork1(STR_IFCONFIG_BAD_GATEWAY, Words[2]->Text);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config = If.Config;
  // The policy has to be static before the address is written, because the protocol refuses a
  // manual address while DHCP is in charge.
  if (EFI_ERROR(SetPolicy(Config, Ip4Config2PolicyStatic))) {
    PrintNetwork1(STR_GEN_ACCESS_DENIED, kMe);
    return SHELL_ACCESS_DENIED;
  }
  // Registered before the address is set, so that a completion arriving right after SetData cannot
  // be missed.
  if (EFI_ERROR(
          Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Wait.Done.Event))) {
    PrintNetwork1(STR_IFCONFIG_SET_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  // Cleared after registering and before SetData, so that only a signal from here on ends the
  // wait.
  Wait.AddressDone = FALSE;
  EFI_STATUS Status =
      Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
  if (Status == EFI_NOT_READY) {
    // Duplicate-address detection runs; the notification says when the address is in place.
    ModuleBootServices->SetTimer(Wait.Timer.Event, TimerRelative, 50000000);
    // The timer runs for 50000000 units of 100 ns, that is 5 seconds. If it fires first, Status
    // stays EFI_NOT_READY, which counts as an error below.
    while (!Wait.AddressDone) {
      if (ModuleBootServices->CheckEvent(Wait.Timer.Event) != EFI_NOT_READY) {
        break;
      }
    }
    ModuleBootServices->SetTimer(Wait.Timer.Event, TimerCancel, 0);
    if (Wait.AddressDone) {
      Status = EFI_SUCCESS;
    }
  }
  // Done on success and failure alike, before Status is judged, so that the protocol no longer
  // holds the event when its guard closes it.
  Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Wait.Done.Event);
  if (EFI_ERROR(Status)) {
    PrintNetwork1(STR_IFCONFIG_SET_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  // The gateway is written last, once the address is in place. A failure here leaves the new
  // policy and address set.
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway))) {
    PrintNetwork1(STR_IFCONFIG_SET_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// dns SERVER...: every word after Word.
SHELL_STATUS ApplyDns(IfconfigInterface &If, IfconfigArgument *Word) {
  UINTN Count = 0;
  for (IfconfigArgument *At = Word->Next; At != nullptr; At = At->Next) {
    ++Count;
  }
  // One entry more than the words need, so that the allocation is not empty when no server is
  // named. Two servers take 12 bytes here, of which 8 are passed on.
  PoolPointer<EFI_IPv4_ADDRESS> Servers(static_cast<EFI_IPv4_ADDRESS *>(
      ObtainZeroedPool(Count * sizeof(EFI_IPv4_ADDRESS) + sizeof(EFI_IPv4_ADDRESS))));
  if (Servers.Get() == nullptr) {
    PrintNetwork1(STR_GEN_OUT_MEM, kMe);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (IfconfigArgument *At = Word->Next; At != nullptr; At = At->Next, ++Index) {
    if (EFI_ERROR(ConvertTextToIp4(At->Text, Servers.Get()[Index].Addr))) {
      PrintNetwork1(STR_IFCONFIG_BAD_ADDRESS, At->Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config = If.Config;
  // With no word after dns, the size is 0 and the data pointer is null. All servers go in one
  // call, so a bad address found above means that none is set.
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeDnsServer,
                                Count * sizeof(EFI_IPv4_ADDRESS),
                                Count != 0 ? Servers.Get() : nullptr))) {
    PrintNetwork1(STR_GEN_ACCESS_DENIED, kMe);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

} // namespace

SubcommandCheck CheckSubcommandWord(const CHAR16 *Word, BOOLEAN Reset) {
  if (Reset) {
    gSeenDuplicates = 0;
    gSeenConflicts = 0;
    return SubcommandCheck::Accepted;
  }
  for (const SubcommandRow &Row : kSubcommands) {
    if (CompareWide(Row.Word, Word) != 0) {
      continue;
    }
    // Tested before the conflict mask: a second static would also hit its own conflict bit, but is
    // reported as a duplicate.
    if ((gSeenDuplicates & Row.DuplicateBit) != 0) {
      return SubcommandCheck::Duplicate;
    }
    if ((gSeenConflicts & Row.ConflictMask) != 0) {
      return SubcommandCheck::Conflict;
    }
    gSeenDuplicates |= Row.DuplicateBit;
    gSeenConflicts |= Row.ConflictMask;
    return SubcommandCheck::Accepted;
  }
  return SubcommandCheck::Unknown;
}

SHELL_STATUS SetInterfaceConfig(IfconfigRequest &Request) {
  if (IsListVacant(&Request.Interfaces)) {
    PrintNetwork1(STR_IFCONFIG_BAD_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  // Only the first interface of the list is configured; the emptiness test above is what makes
  // taking the front valid.
  auto &If =
      *ListRecord<IfconfigInterface, &IfconfigInterface::Link>(PeekListFront(&Request.Interfaces));
  CheckSubcommandWord(nullptr, TRUE);
  AddressWait Wait;
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr,
                                                &Wait.Timer.Event)) ||
      EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteAddressDone,
                                                &Wait.AddressDone, &Wait.Done.Event))) {
    PrintNetwork1(STR_GEN_ACCESS_DENIED, kMe);
    return SHELL_ACCESS_DENIED;
  }
  for (IfconfigArgument *Word = Request.Arguments; Word != nullptr;) {
    IfconfigArgument *Next = Word->Next;
    switch (CheckSubcommandWord(Word->Text, FALSE)) {
    case SubcommandCheck::Duplicate:
      PrintNetwork1(STR_IFCONFIG_DUPLICATE, Word->Text);
      Word = Next;
      continue;
    case SubcommandCheck::Conflict:
      PrintNetwork1(STR_IFCONFIG_CONFLICT, Word->Text);
      Word = Next;
      continue;
    case SubcommandCheck::Unknown: {
      const CHAR16 *Permanent = u"PERMANENT";
      // The comparison takes pointers to string pointers, hence the local variable and the two
      // address operators. PERMANENT in any letter case ends the command with success, while other
      // unknown words are reported and passed over.
      if (CompareWideEntriesNoCase(&Word->Text, &Permanent) == 0) {
        PrintNetwork1(STR_IFCONFIG_UNSUPPORTED, Permanent);
        return SHELL_SUCCESS;
      }
      PrintNetwork1(STR_IFCONFIG_UNKNOWN, Word->Text);
      Word = Next;
      continue;
    }
    case SubcommandCheck::Accepted:
      break;
    }
    if (CompareWide(Word->Text, u"dhcp") == 0) {
      if (EFI_ERROR(SetPolicy(If.Config, Ip4Config2PolicyDhcp))) {
        PrintNetwork1(STR_GEN_ACCESS_DENIED, kMe);
        return SHELL_ACCESS_DENIED;
      }
    } else if (CompareWide(Word->Text, u"static") == 0) {
      // Next goes in by address so that ApplyStatic can move it beyond the operands; otherwise the
      // walk would read them as words.
      SHELL_STATUS Status = ApplyStatic(If, Word, Wait, &Next);
      if (Status != SHELL_SUCCESS) {
        return Status;
      }
    } else {
      return ApplyDns(If, Word);
    }
    Word = Next;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RenewInterfaces(IfconfigRequest &Request) {
  if (IsListVacant(&Request.Interfaces)) {
    PrintNetwork1(STR_IFCONFIG_BAD_NAME);
    return SHELL_SUCCESS;
  }
  // The switch to static happens only when an interface was named; without a name the DHCP policy
  // is just set again. The first failure ends the loop, and interfaces already handled keep their
  // new state.
  for (IfconfigInterface &If :
       ListRange<IfconfigInterface, &IfconfigInterface::Link>(&Request.Interfaces)) {
    // Leaving DHCP and coming back restarts it even when it is done.
    if ((Request.InterfaceName != nullptr &&
         EFI_ERROR(SetPolicy(If.Config, Ip4Config2PolicyStatic))) ||
        EFI_ERROR(SetPolicy(If.Config, Ip4Config2PolicyDhcp))) {
      PrintNetwork1(STR_GEN_ACCESS_DENIED, kMe);
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}
