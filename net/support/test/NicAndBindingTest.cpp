// The helpers over the platform's handle database: names installed with a binding, and the MAC
// read through a temporary managed-network child when no simple network interface is reachable.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/support/DriverModel.h"
#include "net/support/NicIdentity.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/ManagedNetwork.h"
#include "uefi/protocol/ServiceBinding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A managed-network service binding whose children report a fixed MAC (unconfigured: their
// mode data comes with EFI_NOT_STARTED), and counts what is live.
struct MnpDouble {
  // The callbacks reach this record through gDouble and ignore the protocol pointer they are
  // given, so only one double can be active at a time.
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_MANAGED_NETWORK_PROTOCOL Mnp;
  // An error here makes DoubleCreate fail before it counts or installs a child.
  EFI_STATUS CreateResult = EFI_SUCCESS;
  // Up by one for each create and down by one for each destroy, so 0 after a call means that every
  // child it made was destroyed again.
  int Children = 0;
};
MnpDouble *gDouble = nullptr;

EFI_STATUS EFIAPI DoubleModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                 EFI_SIMPLE_NETWORK_MODE *Mode) {
  *Mode = {};
  // Only the first six address bytes count, which gives the twelve hex digits expected below.
  Mode->HwAddressSize = 6;
  const UINT8 Mac[] = {0x02, 0x00, 0x5e, 0x10, 0xab, 0x0c};
  for (int I = 0; I < 6; ++I) {
    Mode->CurrentAddress.Addr[I] = Mac[I];
  }
  // The mode data is complete in spite of the error status, so a caller that dropped it on any
  // error would never see the MAC.
  return EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI DoubleCreate(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  if (EFI_ERROR(gDouble->CreateResult)) {
    return gDouble->CreateResult;
  }
  ++gDouble->Children;
  // With a null handle in *Child this creates a new one. All children share the one Mnp interface,
  // as nothing in it differs between them.
  return ModuleBootServices->InstallProtocolInterface(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, &gDouble->Mnp);
}

EFI_STATUS EFIAPI DoubleDestroy(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  --gDouble->Children;
  // Has to name the same interface pointer that DoubleCreate installed, since the handle database
  // matches on the GUID and the pointer together.
  return ModuleBootServices->UninstallProtocolInterface(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                        &gDouble->Mnp);
}

struct NicAndBindingTest : ::testing::Test {
  platform::Platform *P = nullptr;
  MnpDouble Double;
  void SetUp() override {
    P = &platform::CreatePlatform();
    // Sets the boot services that DoubleCreate and DoubleDestroy use through ModuleBootServices,
    // so it must come before any helper is called.
    CaptureServiceTables(nullptr, &P->SystemTable);
    Double.Binding = {.CreateChild = DoubleCreate, .DestroyChild = DoubleDestroy};
    Double.Mnp.GetModeData = DoubleModeData;
    gDouble = &Double;
  }
};

TEST_F(NicAndBindingTest, WithoutSimpleNetworkTheMacComesFromATemporaryChild) {
  EFI_HANDLE Service = nullptr;
  // The handle gets the service binding and nothing else: no simple network interface and no
  // device path. That leaves the temporary child as the source of the MAC.
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(
                &Service, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                &Double.Binding),
            EFI_SUCCESS);
  CHAR16 *Text = nullptr;
  ASSERT_EQ(FormatNicMacString(Service, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"02005E10AB0C"); // no device path, so no VLAN
  ReleasePool(Text);
  // The MAC was read from a child, and that child must not outlive the call.
  EXPECT_EQ(Double.Children, 0);

  // From here on no child can be made, and the caller must see that very status instead of a
  // general failure.
  Double.CreateResult = EFI_OUT_OF_RESOURCES;
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  EXPECT_EQ(ReadNicMacAddress(Service, &Mac, &Size), EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Bare = nullptr;
  static int Marker;
  const EFI_GUID Other = {0x3e1f2a4b, 0x5c6d, 0x4e7f, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A handle exists only while it carries a protocol, so an unrelated GUID with a dummy interface
  // brings one into being that has nothing to do with networking.
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Bare, &Other, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  EXPECT_EQ(ReadNicMacAddress(Bare, &Mac, &Size), EFI_UNSUPPORTED);
  EXPECT_EQ(FindVlanIdOfHandle(Bare), 0);
}

TEST_F(NicAndBindingTest, TheBindingAndTheGivenNamesGoOnTheBindingHandle) {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  EFI_HANDLE Handle = nullptr;
  static int Marker;
  const EFI_GUID Other = {0x4a2b3c4d, 0x5e6f, 0x4071, {8, 7, 6, 5, 4, 3, 2, 1}};
  // Creates the handle beforehand, so that the test can tell whether the names went onto the given
  // handle or onto a new one.
  ASSERT_EQ(
      P->BootServices.InstallProtocolInterface(&Handle, &Other, EFI_NATIVE_INTERFACE, &Marker),
      EFI_SUCCESS);
  // Only stored and compared here, never followed, so any non-null value will do.
  EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(0x1234);
  // The older name protocol is passed as null and must be left out without failing the install;
  // the lookup of it further down has to fail.
  ASSERT_EQ(InstallDriverBindingAndNames(Image, &P->SystemTable, &Binding, Handle, nullptr, &Name2),
            EFI_SUCCESS);
  EXPECT_EQ(Binding.ImageHandle, Image);
  EXPECT_EQ(Binding.DriverBindingHandle, Handle);
  VOID *Found = nullptr;
  EXPECT_EQ(P->BootServices.HandleProtocol(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Found),
            EFI_SUCCESS);
  EXPECT_EQ(Found, &Binding);
  EXPECT_EQ(P->BootServices.HandleProtocol(Handle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Found),
            EFI_SUCCESS);
  EXPECT_NE(P->BootServices.HandleProtocol(Handle, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Found),
            EFI_SUCCESS);
  // The array is just the handle itself, with a count of one. A count of zero or a null array
  // holds nothing, so the answer is false.
  EXPECT_TRUE(IsHandleInArray(Handle, 1, &Handle));
  EXPECT_FALSE(IsHandleInArray(Handle, 0, &Handle));
  EXPECT_FALSE(IsHandleInArray(Handle, 1, nullptr));
}

} // namespace
