// The IPv4 driver image in a platform of this process on a replay NIC. The configuration
// service's transitions: for each SetData in turn, its status, which items' notify events fired
// and whether the variable was written, with the interface-information size probe between the
// steps that change the routes. The datagram path: reception after a failed receive, and the
// IPsec hook through the platform's recording double.
#include "platform/core/Platform.h"
#include "platform/images/ImageServices.h"
#include "platform/network/IpsecDouble.h"
#include "platform/network/Network.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"
#include "tests/net/Ipv4Bed.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/Dhcp4.h"
#include "uefi/protocol/Ip4Config2.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The platform's own service, kept so that CountingSetVariable can pass calls on. It is a global
// because SetVariable has no context argument to carry it.
EFI_SET_VARIABLE gRealSetVariable = nullptr;
int gWrites = 0;

// Counts the calls made with the GUID of the IP4 Config2 protocol, under which the driver keeps
// its variable, so writes of other variables do not disturb the count. A call counts even if the
// real service then fails, and the status goes back unchanged.
EFI_STATUS EFIAPI CountingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                      UINTN Size, const VOID *Data) {
  if (std::memcmp(Guid, &EFI_IP4_CONFIG2_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
    ++gWrites;
  }
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

// One counter per data type, indexed by its value: interface information, policy, manual address,
// gateway, DNS servers.
std::array<int, 5> gNotified;

// The context is not an address but the data type itself, cast to a pointer, so one function
// serves all five events. The array access checks no range, so the number must stay below five.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) {
  ++gNotified[reinterpret_cast<UINTN>(Context)];
}

using Bytes = std::vector<uint8_t>;

Bytes Addresses(std::initializer_list<const char *> List) {
  Bytes Out;
  for (const char *Text : List) {
    unsigned A, B, C, D;
    std::sscanf(Text, "%u.%u.%u.%u", &A, &B, &C, &D);
    Out.insert(Out.end(), {uint8_t(A), uint8_t(B), uint8_t(C), uint8_t(D)});
  }
  return Out;
}

// The policy's four bytes as they lie in memory: 0 is static, 1 is DHCP, and 2 is past the known
// values.
Bytes Policy(uint32_t Value) {
  return Bytes(reinterpret_cast<uint8_t *>(&Value), reinterpret_cast<uint8_t *>(&Value) + 4);
}

// The driver image started in a platform of this process on the virtual clock, with a replay
// NIC on Capture (an empty one by default) and the variable store Dir/vars.
class DriverInProcess : public ::testing::Test {
protected:
  // A failed ASSERT_ leaves only this function, not the test. Config2 is set in the last step, so
  // callers check it for null to learn whether all the steps before it worked.
  void StartDriver(std::string Capture = "", bool WithIpsec = false) {
    if (Capture.empty()) {
      Capture = Dir / "in.pcap";
      ipv4test::WriteEmptyCapture(Capture);
    }
    std::string Error;
    platform::RuntimeConfig Runtime;
    Runtime.VariableDir = Dir / "vars";
    ASSERT_TRUE(platform::ConfigureRuntime(Runtime, Error)) << Error;
    // The NIC replays the file named before the comma and records what the driver sends in
    // out.pcap, which the tests read afterwards.
    platform::ConfigureNetwork(
        {.Enabled = true, .Nics = {"pcap:" + Capture + "," + Dir / "out.pcap"}});
    platform::PlatformConfig Config;
    Config.VirtualClock = true;
    P = &platform::CreatePlatform(Config);
    if (WithIpsec) {
      // The double is in place before the image starts, so the driver can find it whether it looks
      // at once or only when packets pass.
      Ipsec = platform::net::InstallIpsecDouble(&P->BootServices);
      ASSERT_NE(Ipsec, nullptr);
    }
    ASSERT_TRUE(platform::AddConfiguredNics(*P, Error)) << Error;
    EFI_HANDLE Driver = nullptr;
    const std::string Image = harness::ImageForms("ipv4").back();
    ASSERT_EQ(platform::LoadImageFromHostFile(Image, &Driver, Error), EFI_SUCCESS) << Error;
    // Loading only places the image in memory; this runs its entry point. The driver manages no
    // NIC until the controllers are connected below.
    ASSERT_EQ(P->BootServices.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // The list is a snapshot: handles made while connecting are not in it and are reached through
    // the recursive TRUE instead.
    ASSERT_EQ(P->BootServices.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    for (UINTN I = 0; I < Count; ++I) {
      // Many handles have nothing to connect, which ConnectController reports as an error, so its
      // status is not checked. Finding the configuration protocol afterwards shows whether the
      // driver took the NIC.
      P->BootServices.ConnectController(Handles[I], nullptr, nullptr, TRUE);
    }
    P->BootServices.FreePool(Handles);
    ASSERT_EQ(P->BootServices.LocateProtocol(&EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr,
                                             reinterpret_cast<VOID **>(&Config2)),
              EFI_SUCCESS);
  }

  // The network and runtime settings outlive the fixture, so they are set back to empty ones for
  // the next test.
  void TearDown() override {
    platform::ConfigureNetwork({});
    platform::ConfigureRuntime({}, Ignored);
  }

  harness::ScratchDir Dir;
  std::string Ignored;
  // Not owned by the fixture; null until StartDriver has created the platform, which the derived
  // TearDown checks.
  platform::Platform *P = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  // Stays null unless StartDriver is asked for IPsec.
  std::unique_ptr<platform::net::IpsecDouble> Ipsec;
};

// Gives the running driver one notify event per item and puts a counter in the place of
// SetVariable, so a test can see three effects of a SetData call: its status, its notifications
// and whether anything was saved.
class Ipv4Transitions : public DriverInProcess {
protected:
  void SetUp() override {
    StartDriver();
    if (Config2 == nullptr) {
      return;
    }
    // Events[Type] is registered for item Type and carries the same number as its context, so a
    // count at index 3 comes from the gateway item.
    for (UINTN Type = 0; Type < 5; ++Type) {
      ASSERT_EQ(P->BootServices.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountNotify,
                                            reinterpret_cast<VOID *>(Type), &Events[Type]),
                EFI_SUCCESS);
      ASSERT_EQ(Config2->RegisterDataNotify(Config2, EFI_IP4_CONFIG2_DATA_TYPE(Type), Events[Type]),
                EFI_SUCCESS);
    }
    // The counter goes in after the driver has started, so writes during its start-up are not
    // seen. The table's CRC covers its function pointers and has to be computed anew after the
    // swap.
    gRealSetVariable = P->RuntimeServices.SetVariable;
    P->RuntimeServices.SetVariable = CountingSetVariable;
    platform::UpdateTableCrcs();
  }

  void TearDown() override {
    // TearDown runs even when SetUp failed, so the platform may not exist. The real service goes
    // back, with a fresh CRC, before the base class clears the settings.
    if (P != nullptr && gRealSetVariable != nullptr) {
      P->RuntimeServices.SetVariable = gRealSetVariable;
      platform::UpdateTableCrcs();
    }
    DriverInProcess::TearDown();
  }

  // The size the interface information takes, offered a buffer of Offered bytes: too small
  // unless it fits.
  UINTN InfoSize(UINTN Offered) {
    std::vector<uint8_t> Buffer(Offered);
    UINTN Size = Offered;
    EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size,
                                         Offered != 0 ? Buffer.data() : nullptr);
    // GetData writes the needed size back into Size. With 128 bytes needed, an offer of 0 must be
    // too small and an offer of 128 must succeed; with 140 needed, both must be too small.
    EXPECT_EQ(Status, Size > Offered ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS);
    return Size;
  }

  Bytes Get(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_STATUS *Status) {
    Bytes Buffer(64);
    UINTN Size = Buffer.size();
    *Status = Config2->GetData(Config2, Type, &Size, Buffer.data());
    // After an error the result is empty, so the zeroes of the buffer cannot be taken for data.
    Buffer.resize(EFI_ERROR(*Status) ? 0 : Size);
    return Buffer;
  }

  EFI_EVENT Events[5] = {};
};

// The rows are one history on one driver, and each builds on what the earlier ones left: the DNS
// rows are compared with the list set just before, and the DHCP policy wipes address, gateway and
// servers. A row added in the middle can change what the later ones should expect.
TEST_F(Ipv4Transitions, EachSetDataGivesItsStatusNotifiesItsItemsAndSavesOnlyAChange) {
  enum { Info, Pol, Manual, Gateway, Dns };
  struct Row {
    const char *Name;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    Bytes Data;
    EFI_STATUS Status;
    // Indexed by data type like gNotified: {0, 1, 1, 1, 1} is the policy's own event and those of
    // the three items that the change of policy cleared.
    std::array<int, 5> Notified;
    // True asks for at least one write, not for exactly one.
    bool Saved;
    UINTN InfoSize = 0; // the interface information's size afterwards, when not 0
  };
  const auto A = "192.0.2.53", B = "192.0.2.54";
  // The sizes follow the route table behind the fixed 128 bytes: a route is three IPv4 addresses,
  // 12 bytes, so one route gives 140 and two give 152. In "{A, A} against {A, B}" each new address
  // is also in the old list, so a comparison that only looked for members would miss the change.
  const Row Rows[] = {
      {"the same static policy again",
       Ip4Config2DataTypePolicy,
       Policy(0),
       EFI_SUCCESS,
       {0, 1, 0, 0, 0},
       false,
       128},
      {"a policy past DHCP", Ip4Config2DataTypePolicy, Policy(2), EFI_INVALID_PARAMETER, {}, false},
      {"a policy of three bytes",
       Ip4Config2DataTypePolicy,
       Bytes(3),
       EFI_BAD_BUFFER_SIZE,
       {},
       false},
      {"the interface information",
       Ip4Config2DataTypeInterfaceInfo,
       Bytes(128),
       EFI_WRITE_PROTECTED,
       {},
       false},
      {"an item past the last", Ip4Config2DataTypeMaximum, Bytes(4), EFI_UNSUPPORTED, {}, false},
      {"a manual address",
       Ip4Config2DataTypeManualAddress,
       Addresses({"192.0.2.2", "255.255.255.0"}),
       EFI_SUCCESS,
       {0, 0, 1, 0, 0},
       true,
       140},
      {"a manual address with a broken mask",
       Ip4Config2DataTypeManualAddress,
       Addresses({"192.0.2.3", "255.0.255.0"}),
       EFI_INVALID_PARAMETER,
       {},
       false,
       140},
      {"a manual address of seven bytes",
       Ip4Config2DataTypeManualAddress,
       Bytes(7),
       EFI_BAD_BUFFER_SIZE,
       {},
       false},
      {"gateways {A, A}",
       Ip4Config2DataTypeGateway,
       Addresses({"192.0.2.1", "192.0.2.1"}),
       EFI_INVALID_PARAMETER,
       {},
       false,
       140},
      {"a gateway",
       Ip4Config2DataTypeGateway,
       Addresses({"192.0.2.1"}),
       EFI_SUCCESS,
       {0, 0, 0, 1, 0},
       true,
       152},
      {"a refused gateway keeps the routes",
       Ip4Config2DataTypeGateway,
       Addresses({"192.0.2.255"}),
       EFI_INVALID_PARAMETER,
       {},
       false,
       152},
      {"DNS servers {A, B}",
       Ip4Config2DataTypeDnsServer,
       Addresses({A, B}),
       EFI_SUCCESS,
       {0, 0, 0, 0, 1},
       true},
      {"the same DNS servers",
       Ip4Config2DataTypeDnsServer,
       Addresses({A, B}),
       EFI_SUCCESS,
       {0, 0, 0, 0, 1},
       false},
      {"the DNS servers in another order",
       Ip4Config2DataTypeDnsServer,
       Addresses({B, A}),
       EFI_SUCCESS,
       {0, 0, 0, 0, 1},
       true},
      {"{A, B} again",
       Ip4Config2DataTypeDnsServer,
       Addresses({A, B}),
       EFI_SUCCESS,
       {0, 0, 0, 0, 1},
       true},
      {"{A, A} against {A, B}",
       Ip4Config2DataTypeDnsServer,
       Addresses({A, A}),
       EFI_SUCCESS,
       {0, 0, 0, 0, 1},
       true},
      {"a DNS server 0.0.0.0",
       Ip4Config2DataTypeDnsServer,
       Addresses({"0.0.0.0"}),
       EFI_INVALID_PARAMETER,
       {},
       false},
      {"the DHCP policy",
       Ip4Config2DataTypePolicy,
       Policy(1),
       EFI_SUCCESS,
       {0, 1, 1, 1, 1},
       true,
       128},
      {"a manual address under DHCP",
       Ip4Config2DataTypeManualAddress,
       Addresses({"192.0.2.2", "255.255.255.0"}),
       EFI_WRITE_PROTECTED,
       {},
       false},
      {"a gateway under DHCP",
       Ip4Config2DataTypeGateway,
       Addresses({"192.0.2.1"}),
       EFI_WRITE_PROTECTED,
       {},
       false},
      {"the DHCP policy again before any lease",
       Ip4Config2DataTypePolicy,
       Policy(1),
       EFI_SUCCESS,
       {0, 1, 0, 0, 0},
       true},
      {"back to static",
       Ip4Config2DataTypePolicy,
       Policy(0),
       EFI_SUCCESS,
       {0, 1, 1, 1, 1},
       true,
       128},
  };
  // Before an address is set there are no routes, only the fixed part.
  EXPECT_EQ(InfoSize(0), 128u);
  for (const Row &R : Rows) {
    gNotified = {};
    gWrites = 0;
    // SetData takes a pointer to writable data, so the bytes of the const row are copied first.
    Bytes Data = R.Data;
    EXPECT_EQ(Config2->SetData(Config2, R.Type, Data.size(), Data.data()), R.Status) << R.Name;
    EXPECT_EQ(gNotified, R.Notified) << R.Name;
    EXPECT_EQ(gWrites != 0, R.Saved) << R.Name;
    if (R.InfoSize != 0) {
      EXPECT_EQ(InfoSize(0), R.InfoSize) << R.Name;
      // This offer is exactly the fixed part: enough without routes, too small with even one.
      EXPECT_EQ(InfoSize(128), R.InfoSize) << R.Name;
    }
    // The row is picked by its text, so renaming it there without renaming it here would silently
    // drop this check.
    if (R.Name == std::string("a refused gateway keeps the routes")) {
      EFI_STATUS Status;
      EXPECT_EQ(Get(Ip4Config2DataTypeGateway, &Status), Addresses({"192.0.2.1"}));
      EXPECT_EQ(Status, EFI_SUCCESS);
    }
  }
  EFI_STATUS Status;
  // Going back to static does not bring back the address from before DHCP: the item is reported as
  // absent.
  Get(Ip4Config2DataTypeManualAddress, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(Ip4Config2DataTypePolicy, &Status), Policy(0));
}

TEST_F(Ipv4Transitions, ArgumentsAndNotifyRegistrationsAreChecked) {
  uint8_t Four[4] = {};
  UINTN Size = 4;
  // The calls run while the array is being built, from top to bottom, and their order matters:
  // Events[1], registered for the policy in SetUp, must still be registered when it is offered a
  // second time, and the last entry takes it off.
  struct {
    const char *Name;
    EFI_STATUS Got, Expected;
  } Cases[] = {
      {"SetData with no data but a size",
       Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, nullptr), EFI_INVALID_PARAMETER},
      {"SetData with data of size 0", Config2->SetData(Config2, Ip4Config2DataTypePolicy, 0, Four),
       EFI_INVALID_PARAMETER},
      {"SetData on no interface", Config2->SetData(nullptr, Ip4Config2DataTypePolicy, 4, Four),
       EFI_INVALID_PARAMETER},
      {"GetData without a size", Config2->GetData(Config2, Ip4Config2DataTypePolicy, nullptr, Four),
       EFI_INVALID_PARAMETER},
      {"GetData of an item past the last",
       Config2->GetData(Config2, Ip4Config2DataTypeMaximum, &Size, Four), EFI_NOT_FOUND},
      {"GetData of a gateway never set",
       Config2->GetData(Config2, Ip4Config2DataTypeGateway, &Size, Four), EFI_NOT_FOUND},
      {"the same event twice",
       Config2->RegisterDataNotify(Config2, Ip4Config2DataTypePolicy, Events[1]),
       EFI_ACCESS_DENIED},
      {"an event for an item past the last",
       Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeMaximum, Events[1]), EFI_UNSUPPORTED},
      {"unregistering an event of another item",
       Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypeGateway, Events[1]), EFI_NOT_FOUND},
      {"unregistering", Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypePolicy, Events[1]),
       EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(C.Got, C.Expected) << C.Name;
  }
  // An unregistered event hears nothing more.
  gNotified = {};
  Bytes Static = Policy(0);
  // Setting the policy already in force still notifies, as the first row of the transitions shows,
  // so a count of zero means the event is really off the list.
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, Static.data()), EFI_SUCCESS);
  EXPECT_EQ(gNotified[1], 0);
}

TEST_F(DriverInProcess, TheDriverAndItsChildrenAreNamed) {
  StartDriver();
  ASSERT_NE(Config2, nullptr);
  EFI_HANDLE Controller = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                     &Count, &Handles);
  // One NIC gives one service binding. The ASSERT also guards the read of Handles[0] below.
  ASSERT_EQ(Count, 1u);
  Controller = Handles[0];
  P->BootServices.FreePool(Handles);
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  P->BootServices.HandleProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                 reinterpret_cast<VOID **>(&Binding));
  // A null handle asks CreateChild to make a new one.
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  // The child is a child of the managed-network child it opened.
  EFI_HANDLE Parent = nullptr;
  P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, nullptr,
                                     &Count, &Handles);
  // The parent is found through the open records: it is the managed-network handle that names
  // Child as the controller of one of its opens. GetControllerName needs this pair of handles.
  for (UINTN I = 0; I < Count; ++I) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Opens = 0;
    P->BootServices.OpenProtocolInformation(Handles[I], &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                            &Entries, &Opens);
    for (UINTN E = 0; E < Opens; ++E) {
      if (Entries[E].ControllerHandle == Child) {
        Parent = Handles[I];
      }
    }
    P->BootServices.FreePool(Entries);
  }
  P->BootServices.FreePool(Handles);
  ASSERT_NE(Parent, nullptr);
  EFI_COMPONENT_NAME2_PROTOCOL *Names2 = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *Names = nullptr;
  ASSERT_EQ(P->BootServices.LocateProtocol(&EFI_COMPONENT_NAME2_PROTOCOL_GUID, nullptr,
                                           reinterpret_cast<VOID **>(&Names2)),
            EFI_SUCCESS);
  P->BootServices.LocateProtocol(&EFI_COMPONENT_NAME_PROTOCOL_GUID, nullptr,
                                 reinterpret_cast<VOID **>(&Names));
  // Cuts each 16-bit character down to a char, which is enough for the ASCII names compared here.
  // A null name gives an empty text.
  auto Text = [](const CHAR16 *Name) {
    std::string Out;
    for (; Name != nullptr && *Name != 0; ++Name) {
      Out += char(*Name);
    }
    return Out;
  };
  CHAR16 *Name = nullptr;
  EXPECT_EQ(Names2->GetDriverName(Names2, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(Text(Name), "IP4 Network Service Driver");
  // The older protocol takes three-letter ISO 639-2 codes such as "eng", the newer one language
  // tags such as "en".
  EXPECT_EQ(Names->GetDriverName(Names, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(Text(Name), "IP4 Network Service Driver");
  EXPECT_EQ(Names->GetDriverName(Names, "fra", &Name), EFI_UNSUPPORTED);
  // The driver names its children only, so a controller without a child is refused.
  EXPECT_EQ(Names2->GetControllerName(Names2, Parent, nullptr, "en", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Names2->GetControllerName(Names2, Parent, Child, "en", &Name), EFI_SUCCESS);
  // The child was created but not configured, and its name says so.
  EXPECT_EQ(Text(Name), "IPv4 (Not started)");
  EXPECT_EQ(Names->GetControllerName(Names, Parent, Child, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(Text(Name), "IPv4 (Not started)");
  // Controller carries the service binding but is not the managed-network handle that Child was
  // opened on, so the pair is refused.
  EXPECT_EQ(Names2->GetControllerName(Names2, Controller, Child, "en", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  // A child that is gone is not an IPv4 child any more.
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_UNSUPPORTED);
}

// The DHCP policy makes the driver open a DHCP4 child for its exchange. Disconnecting that child
// must end the exchange alone: the policy stays DHCP and the configuration service goes on taking
// new settings.
TEST_F(DriverInProcess, StoppingTheDriverOnItsDhcpChildEndsTheExchangeAndKeepsTheService) {
  StartDriver();
  ASSERT_NE(Config2, nullptr);
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  auto Dhcp4Children = [this] {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // With no such handle LocateHandleBuffer fails and allocates nothing, so there is nothing to
    // free on this path.
    if (EFI_ERROR(P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_DHCP4_PROTOCOL_GUID, nullptr,
                                                     &Count, &Handles))) {
      return std::vector<EFI_HANDLE>{};
    }
    std::vector<EFI_HANDLE> Out(Handles, Handles + Count);
    P->BootServices.FreePool(Handles);
    return Out;
  };
  std::vector<EFI_HANDLE> Children = Dhcp4Children();
  ASSERT_EQ(Children.size(), 1u); // the exchange is under way
  // The null driver handle asks all drivers that manage the DHCP4 child to stop, the IPv4 driver
  // among them.
  EXPECT_EQ(P->BootServices.DisconnectController(Children[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Dhcp4Children().size(), 0u);
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  EXPECT_EQ(Config2->GetData(Config2, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyDhcp));
  UINT32 Static = Ip4Config2PolicyStatic;
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Static), EFI_SUCCESS);
  // Under DHCP a manual address is refused with EFI_WRITE_PROTECTED, so success here also proves
  // that the static policy took hold.
  Bytes Manual = Addresses({"192.0.2.2", "255.255.255.0"});
  EXPECT_EQ(
      Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, Manual.size(), Manual.data()),
      EFI_SUCCESS);
}

// Echo requests replayed to the firmware at 192.0.2.2: ARP first, then one at 1 second (id 1)
// and one at 10 seconds (id 2).
const char *kEchoes = R"(
import sys
from scapy.all import *
peer, fw = '02:00:00:00:00:07', '02:00:00:00:00:09'
def at(t, p):
    p.time = t
    return p
frames = [at(0.0, Ether(dst=fw, src=peer) / IP(src='192.0.2.1', dst='192.0.2.9')),
          at(0.5, Ether(dst='ff:ff:ff:ff:ff:ff', src=peer) /
                  ARP(op=1, hwsrc=peer, psrc='192.0.2.1', pdst='192.0.2.2'))]
for ident, t in ((1, 1.0), (2, 10.0)):
    frames.append(at(t, Ether(dst=fw, src=peer) / IP(src='192.0.2.1', dst='192.0.2.2') /
                     ICMP(id=ident) / (b'q' * 100)))
wrpcap(sys.argv[1], frames)
)";

// The driver at 192.0.2.2 on a replay of kEchoes.
class DriverOnEchoes : public DriverInProcess {
protected:
  // Makes the capture and the stored address first, because the driver needs both as soon as it
  // starts. If the script fails, the driver is not started and Config2 stays null, which the tests
  // check.
  void StartOnEchoes(bool WithIpsec) {
    harness::WriteFile(Dir / "echoes.py", kEchoes);
    harness::ProcessResult Made =
        harness::RunProcess({"/usr/bin/python3", Dir / "echoes.py", Dir / "echoes.pcap"}, "", 60);
    ASSERT_EQ(Made.Exit, 0) << Made.Err;
    ::mkdir((Dir / "vars").c_str(), 0755);
    harness::WriteFile(Dir / ("vars/" + ipv4test::kReplayMac + "-" + ipv4test::kGuid),
                       ipv4test::Encode(Dir, {"--manual", "192.0.2.2/255.255.255.0"}));
    StartDriver(Dir / "echoes.pcap", WithIpsec);
  }

  // The echo replies sent: "id length" lines.
  std::string Replies() {
    return harness::RunProcess({"/usr/bin/tshark", "-r", Dir / "out.pcap", "-Y", "icmp.type == 0",
                                "-T", "fields", "-e", "icmp.ident", "-e", "data.len"},
                               "", 60)
        .Out;
  }
};

TEST_F(DriverOnEchoes, ReceptionGoesOnAfterAFailedReceive) {
  StartOnEchoes(false);
  ASSERT_NE(Config2, nullptr);
  // The failure is armed before the clock runs on to the echoes, so the driver meets it ahead of
  // them.
  platform::net::FailNextReceive(EFI_DEVICE_ERROR, 0x0800);
  // Stall counts microseconds: 15 seconds go past both echoes, at 1 and at 10.
  P->BootServices.Stall(15000000);
  // Both replies are needed: a driver that did not ask for packets again after the error would
  // answer neither.
  EXPECT_EQ(Replies(), "1\t100\n2\t100\n");
}

class Ipv4Ipsec : public DriverOnEchoes {
protected:
  // The largest datagram an IPv4 child reports.
  UINT32 MaxPacketSize() {
    EFI_HANDLE Controller = nullptr;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                       &Count, &Handles);
    Controller = Count != 0 ? Handles[0] : nullptr;
    P->BootServices.FreePool(Handles);
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    P->BootServices.HandleProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                   reinterpret_cast<VOID **>(&Binding));
    // The child is made just for this reading and destroyed again, so each call gives the value of
    // the moment and leaves nothing behind.
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    EFI_IP4_PROTOCOL *Ip4 = nullptr;
    P->BootServices.HandleProtocol(Child, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Ip4));
    EFI_IP4_MODE_DATA Mode{};
    // The two null pointers leave out the mode data of the network layers below.
    EXPECT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
    return Mode.MaxPacketSize;
  }
};

TEST_F(Ipv4Ipsec, BothDirectionsAreReplacedAndThePacketShrinksWhileIpsecIsOn) {
  StartOnEchoes(true);
  ASSERT_NE(Config2, nullptr);
  Ipsec->Replace = true;
  // A frame of 1500 bytes less the 20-byte IP header.
  EXPECT_EQ(MaxPacketSize(), 1480u); // nothing has passed the hook yet
  // Five seconds take in the echo at 1 second but not the one at 10, so the hook sees one request
  // and its reply.
  P->BootServices.Stall(5000000);
  ASSERT_EQ(Ipsec->Calls.size(), 2u);
  // These references point into Calls and would dangle if it grew, so they are used before the
  // clock runs on.
  const platform::net::IpsecCall &In = Ipsec->Calls[0], &Out = Ipsec->Calls[1];
  EXPECT_EQ(In.Direction, EfiIPsecInBound);
  EXPECT_EQ(Out.Direction, EfiIPsecOutBound);
  // The IP protocol number of ICMP.
  EXPECT_EQ(In.LastHead, 1);
  // 8 bytes of ICMP header and 100 of data; the IP header is not counted.
  EXPECT_EQ(In.PayloadLength, 108u);
  EXPECT_EQ(Out.PayloadLength, 108u);
  // The headers were handed over in network order: the request to us, the reply from us.
  EXPECT_EQ(Bytes(In.Header.begin() + 16, In.Header.end()), Addresses({"192.0.2.2"}));
  // In an IPv4 header the source is in bytes 12 to 15 and the destination in 16 to 19. The check
  // of the request reads to the end of its header, so it also requires exactly 20 bytes.
  EXPECT_EQ(Bytes(Out.Header.begin() + 12, Out.Header.begin() + 16), Addresses({"192.0.2.2"}));
  EXPECT_EQ(Ipsec->Replaced, 2);
  EXPECT_EQ(Ipsec->Recycled, 2); // both replacements given back once the packets went
  // While IPsec is at work the driver keeps 54 bytes of each packet free, which leaves 1426.
  EXPECT_EQ(MaxPacketSize(), 1480u - 54u);

  // Set between the two echoes: 5 + 10 seconds go past the second one, which must be answered
  // without a call to the hook, and the packet size must return to its full value.
  Ipsec->Ipsec.DisabledFlag = TRUE;
  P->BootServices.Stall(10000000);
  EXPECT_EQ(Ipsec->Calls.size(), 2u);
  EXPECT_EQ(MaxPacketSize(), 1480u);
  harness::ProcessResult Replies =
      harness::RunProcess({"/usr/bin/tshark", "-r", Dir / "out.pcap", "-Y", "icmp.type == 0", "-T",
                           "fields", "-e", "icmp.ident", "-e", "data.len"},
                          "", 60);
  // The reply that went through the hook and the one sent with IPsec off both carry the full 100
  // bytes of data.
  EXPECT_EQ(Replies.Out, "1\t100\n2\t100\n") << Replies.Err;
}

} // namespace
