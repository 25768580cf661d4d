// The IPv4 configuration service's transitions, with the driver image in a platform of this
// process on a replay NIC: for each SetData in turn, its status, which items' notify events
// fired and whether the variable was written; with the interface-information size probe between
// the steps that change the routes.
#include "platform/core/Platform.h"
#include "platform/images/ImageServices.h"
#include "platform/network/Network.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"
#include "uefi/protocol/Ip4Config2.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

EFI_SET_VARIABLE gRealSetVariable = nullptr;
int gWrites = 0;

EFI_STATUS EFIAPI CountingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                      UINTN Size, const VOID *Data) {
  if (std::memcmp(Guid, &EFI_IP4_CONFIG2_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
    ++gWrites;
  }
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

std::array<int, 5> gNotified;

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

Bytes Policy(uint32_t Value) {
  return Bytes(reinterpret_cast<uint8_t *>(&Value), reinterpret_cast<uint8_t *>(&Value) + 4);
}

class Ipv4Transitions : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string Empty = Dir / "in.pcap";
    harness::WriteFile(Empty, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                          "\x00\x00\x00\x00\x00\x00\x00\x00"
                                          "\xff\xff\x00\x00\x01\x00\x00\x00",
                                          24));
    std::string Error;
    platform::RuntimeConfig Runtime;
    Runtime.VariableDir = Dir / "vars";
    ASSERT_TRUE(platform::ConfigureRuntime(Runtime, Error)) << Error;
    platform::ConfigureNetwork(
        {.Enabled = true, .Nics = {"pcap:" + Empty + "," + Dir / "out.pcap"}});
    platform::PlatformConfig Config;
    Config.VirtualClock = true;
    P = &platform::CreatePlatform(Config);
    ASSERT_TRUE(platform::AddConfiguredNics(*P, Error)) << Error;
    EFI_HANDLE Driver = nullptr;
    const std::string Image = harness::ImageForms("ipv4").back();
    ASSERT_EQ(platform::LoadImageFromHostFile(Image, &Driver, Error), EFI_SUCCESS) << Error;
    ASSERT_EQ(P->BootServices.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(P->BootServices.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    for (UINTN I = 0; I < Count; ++I) {
      P->BootServices.ConnectController(Handles[I], nullptr, nullptr, TRUE);
    }
    P->BootServices.FreePool(Handles);
    ASSERT_EQ(P->BootServices.LocateProtocol(&EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr,
                                             reinterpret_cast<VOID **>(&Config2)),
              EFI_SUCCESS);
    for (UINTN Type = 0; Type < 5; ++Type) {
      ASSERT_EQ(P->BootServices.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountNotify,
                                            reinterpret_cast<VOID *>(Type), &Events[Type]),
                EFI_SUCCESS);
      ASSERT_EQ(Config2->RegisterDataNotify(Config2, EFI_IP4_CONFIG2_DATA_TYPE(Type), Events[Type]),
                EFI_SUCCESS);
    }
    gRealSetVariable = P->RuntimeServices.SetVariable;
    P->RuntimeServices.SetVariable = CountingSetVariable;
    platform::UpdateTableCrcs();
  }

  void TearDown() override {
    if (P != nullptr && gRealSetVariable != nullptr) {
      P->RuntimeServices.SetVariable = gRealSetVariable;
      platform::UpdateTableCrcs();
    }
    platform::ConfigureNetwork({});
    platform::ConfigureRuntime({}, Ignored);
  }

  // The size the interface information takes, offered a buffer of Offered bytes: too small
  // unless it fits.
  UINTN InfoSize(UINTN Offered) {
    std::vector<uint8_t> Buffer(Offered);
    UINTN Size = Offered;
    EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size,
                                         Offered != 0 ? Buffer.data() : nullptr);
    EXPECT_EQ(Status, Size > Offered ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS);
    return Size;
  }

  Bytes Get(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_STATUS *Status) {
    Bytes Buffer(64);
    UINTN Size = Buffer.size();
    *Status = Config2->GetData(Config2, Type, &Size, Buffer.data());
    Buffer.resize(EFI_ERROR(*Status) ? 0 : Size);
    return Buffer;
  }

  harness::ScratchDir Dir;
  std::string Ignored;
  platform::Platform *P = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  EFI_EVENT Events[5] = {};
};

TEST_F(Ipv4Transitions, EachSetDataGivesItsStatusNotifiesItsItemsAndSavesOnlyAChange) {
  enum { Info, Pol, Manual, Gateway, Dns };
  struct Row {
    const char *Name;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    Bytes Data;
    EFI_STATUS Status;
    std::array<int, 5> Notified;
    bool Saved;
    UINTN InfoSize = 0; // the interface information's size afterwards, when not 0
  };
  const auto A = "192.0.2.53", B = "192.0.2.54";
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
  EXPECT_EQ(InfoSize(0), 128u);
  for (const Row &R : Rows) {
    gNotified = {};
    gWrites = 0;
    Bytes Data = R.Data;
    EXPECT_EQ(Config2->SetData(Config2, R.Type, Data.size(), Data.data()), R.Status) << R.Name;
    EXPECT_EQ(gNotified, R.Notified) << R.Name;
    EXPECT_EQ(gWrites != 0, R.Saved) << R.Name;
    if (R.InfoSize != 0) {
      EXPECT_EQ(InfoSize(0), R.InfoSize) << R.Name;
      EXPECT_EQ(InfoSize(128), R.InfoSize) << R.Name;
    }
    if (R.Name == std::string("a refused gateway keeps the routes")) {
      EFI_STATUS Status;
      EXPECT_EQ(Get(Ip4Config2DataTypeGateway, &Status), Addresses({"192.0.2.1"}));
      EXPECT_EQ(Status, EFI_SUCCESS);
    }
  }
  EFI_STATUS Status;
  Get(Ip4Config2DataTypeManualAddress, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(Ip4Config2DataTypePolicy, &Status), Policy(0));
}

TEST_F(Ipv4Transitions, ArgumentsAndNotifyRegistrationsAreChecked) {
  uint8_t Four[4] = {};
  UINTN Size = 4;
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
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, Static.data()), EFI_SUCCESS);
  EXPECT_EQ(gNotified[1], 0);
}

} // namespace
