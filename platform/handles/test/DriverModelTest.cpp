// The driver model with host-form drivers: a bus driver that creates children, a driver for the
// children, and competing drivers, connected and disconnected as firmware does it.
#include "platform/handles/test/TestServices.h"

#include "uefi/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::test::TestServices;

// Exercises connecting and disconnecting with small drivers whose callbacks record what was asked
// of them. The fixture installs a bus controller, and AddDriver installs TestDriver bindings
// beside it; ConnectController then calls their Supported and Start, DisconnectController their
// Stop. The callbacks are static, so they reach the services through gBS and report through gLog.
// Tests compare the joined log with the expected order of calls, and Log empties it, so each
// comparison covers the calls since the one before.
constexpr EFI_GUID kBusIo = {0xb0511111, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kChildIo = {0xc4122222, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kLeaf = {0x1eaf3333, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Set by the fixture's constructor, which must run before any driver callback.
EFI_BOOT_SERVICES *gBS;
std::vector<std::string> gLog;
// Stands in as the interface of several protocols. Its address is what counts: uninstalling must
// name the same pointer that was installed.
int gIo;

// Six bytes without padding: a 4 byte header and two single bytes, matching the length MakeSlot
// writes.
struct SlotNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};

// The nodes lie back to back, 6 + 6 + 4 = 16 bytes, so stepping by node length goes from Parent to
// Slot to End.
struct ChildPath {
  SlotNode Parent;
  SlotNode Slot;
  EFI_DEVICE_PATH_PROTOCOL End;
};

SlotNode MakeSlot(UINT8 Device) {
  // The length is stored low byte first, so {6, 0} is 6, the size of SlotNode.
  return {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, Device};
}
constexpr EFI_DEVICE_PATH_PROTOCOL kEnd = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

// One driver: what it manages and how it behaves, behind its driver binding.
struct TestDriver {
  // Must stay the first member: Of casts a pointer to the binding straight back to its driver.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  std::string Name;
  const EFI_GUID *Manages = nullptr;
  bool Bus = false; // creates two children (or the one RemainingDevicePath names)
  bool Exclusive = false;
  EFI_STATUS StopStatus = EFI_SUCCESS;
  // Runs parallel to Paths: entry K of both belongs to the same child, so they grow and shrink
  // together.
  std::vector<EFI_HANDLE> Children;
  std::vector<ChildPath *> Paths;

  static TestDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) {
    return *reinterpret_cast<TestDriver *>(This);
  }
  // Supported and Start open with the same attributes, so the probe meets the same conflicts as
  // the real open.
  UINT32 OpenAttributes() const {
    return EFI_OPEN_PROTOCOL_BY_DRIVER | (Exclusive ? EFI_OPEN_PROTOCOL_EXCLUSIVE : 0);
  }

  // Probes by making the very open that Start would make. Once a driver holds the controller this
  // open fails, which the tests see as ".supported no".
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver &D = Of(This);
    VOID *I = nullptr;
    EFI_STATUS Status = gBS->OpenProtocol(Controller, D.Manages, &I, This->DriverBindingHandle,
                                          Controller, D.OpenAttributes());
    gLog.push_back(D.Name + ".supported" + (EFI_ERROR(Status) ? " no" : ""));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The probe must leave nothing open, or the open in Start would collide with it.
    gBS->CloseProtocol(Controller, D.Manages, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }

  // Leaves its BY_DRIVER open in place on success. That record makes the driver count as managing
  // the controller, so DisconnectController finds it later.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    TestDriver &D = Of(This);
    VOID *I = nullptr;
    EFI_STATUS Status = gBS->OpenProtocol(Controller, D.Manages, &I, This->DriverBindingHandle,
                                          Controller, D.OpenAttributes());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gLog.push_back(D.Name + ".start");
    // A driver that is not a bus marks the controller itself with kLeaf, which the tests look for
    // through Has.
    if (!D.Bus) {
      EFI_HANDLE Target = Controller;
      return gBS->InstallProtocolInterface(&Target, &kLeaf, EFI_NATIVE_INTERFACE, &gIo);
    }
    std::vector<UINT8> Slots = {1, 2};
    // Null creates slots 1 and 2, a lone end node creates no child, and any other node is read as
    // a SlotNode and creates just its Device.
    if (Remaining != nullptr) {
      Slots.clear();
      if (Remaining->Type != END_DEVICE_PATH_TYPE) {
        Slots.push_back(reinterpret_cast<SlotNode *>(Remaining)->Device);
      }
    }
    for (UINT8 Slot : Slots) {
      // Allocated because the path is itself the installed interface and has to outlive this call;
      // Stop or the fixture's destructor deletes it.
      auto *Path = new ChildPath{MakeSlot(0), MakeSlot(Slot), kEnd};
      // A null handle asks the install to create a new one, which becomes the child.
      EFI_HANDLE Child = nullptr;
      Status = gBS->InstallMultipleProtocolInterfaces(&Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path,
                                                      &kChildIo, &gIo, nullptr);
      if (EFI_ERROR(Status)) {
        delete Path;
        return Status;
      }
      // Records Child as a child of Controller. Without this open, recursive connects and
      // disconnects would not reach it.
      gBS->OpenProtocol(Controller, D.Manages, &I, This->DriverBindingHandle, Child,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      D.Children.push_back(Child);
      D.Paths.push_back(Path);
    }
    return EFI_SUCCESS;
  }

  // Serves two kinds of call: with a Count it removes those children, with Count 0 it lets go of
  // the controller itself. The driver model makes the first kind before the second.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                UINTN Count, EFI_HANDLE *Children) {
    TestDriver &D = Of(This);
    gLog.push_back(D.Name + ".stop " + std::to_string(Count));
    // Refuses after logging but before changing anything, so the children and opens stay as they
    // were.
    if (EFI_ERROR(D.StopStatus)) {
      return D.StopStatus;
    }
    if (Count == 0) {
      if (!D.Bus) {
        gBS->UninstallProtocolInterface(Controller, &kLeaf, &gIo);
      }
      // Closing the BY_DRIVER open is what ends the driver's management of the controller.
      return gBS->CloseProtocol(Controller, D.Manages, This->DriverBindingHandle, Controller);
    }
    for (UINTN N = 0; N < Count; ++N) {
      // Looks the child up by handle, since every erase below shifts the later indexes. Children
      // is the caller's own list and is not disturbed by that.
      for (size_t K = 0; K < D.Children.size(); ++K) {
        if (D.Children[K] != Children[N]) {
          continue;
        }
        // Closed while the child is still a handle: uninstalling its last interfaces takes the
        // handle away.
        gBS->CloseProtocol(Controller, D.Manages, This->DriverBindingHandle, Children[N]);
        EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
            Children[N], &EFI_DEVICE_PATH_PROTOCOL_GUID, D.Paths[K], &kChildIo, &gIo, nullptr);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        // Freed after the uninstall has succeeded; until then the database still refers to the
        // path.
        delete D.Paths[K];
        D.Children.erase(D.Children.begin() + long(K));
        D.Paths.erase(D.Paths.begin() + long(K));
        break;
      }
    }
    return EFI_SUCCESS;
  }
};

// Gives each test its own services and one controller, Bus, that carries kBusIo and a device path
// but has no driver yet.
struct DriverModel : ::testing::Test {
  TestServices T;
  // Refers into T, so T has to be declared before it.
  EFI_BOOT_SERVICES &BS = T.BS;
  std::vector<TestDriver *> Drivers;
  SlotNode BusPath[2] = {MakeSlot(0), {}};
  EFI_HANDLE Bus = nullptr;

  DriverModel() {
    gBS = &BS;
    gLog.clear();
    // Turns the second slot into an end node. Its 4 byte header follows the first node at offset
    // 6, and the two bytes after it belong to no node.
    BusPath[1] = {kEnd, 0, 0};
    EXPECT_EQ(BS.InstallMultipleProtocolInterfaces(&Bus, &EFI_DEVICE_PATH_PROTOCOL_GUID, BusPath,
                                                   &kBusIo, &gIo, nullptr),
              EFI_SUCCESS);
  }
  // Frees the paths of children that are still connected when a test ends. Stop takes the ones it
  // deletes out of Paths, so none is deleted twice.
  ~DriverModel() override {
    for (TestDriver *D : Drivers) {
      for (ChildPath *P : D->Paths) {
        delete P;
      }
      delete D;
    }
  }
  // The returned reference stays valid as more drivers are added, because Drivers holds pointers.
  // Manages is kept by address, so it must outlive the driver, as the constants above do.
  TestDriver &AddDriver(const std::string &Name, const EFI_GUID &Manages, bool IsBus,
                        UINT32 Version) {
    auto *D = new TestDriver;
    D->Binding = {
        TestDriver::Supported, TestDriver::Start, TestDriver::Stop, Version, nullptr, nullptr};
    D->Name = Name;
    D->Manages = &Manages;
    D->Bus = IsBus;
    EFI_HANDLE H = nullptr;
    EXPECT_EQ(BS.InstallProtocolInterface(&H, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &D->Binding),
              EFI_SUCCESS);
    // The handle is known once the install has created it. Both fields get it, so the driver can
    // be named as an image or as a binding; the callbacks also use it as the agent of their opens.
    D->Binding.ImageHandle = H;
    D->Binding.DriverBindingHandle = H;
    Drivers.push_back(D);
    return *D;
  }
  bool Has(EFI_HANDLE H, const EFI_GUID &Guid) {
    VOID *I = nullptr;
    return BS.HandleProtocol(H, &Guid, &I) == EFI_SUCCESS;
  }
  // Joins the entries with ", " and clears them. A bare call discards what earlier steps logged.
  std::string Log() {
    std::string S;
    for (const std::string &L : gLog) {
      S += (S.empty() ? "" : ", ") + L;
    }
    gLog.clear();
    return S;
  }
};

// Both drivers have the same Version, so the bus driver, installed first, is offered every
// controller first.
TEST_F(DriverModel, RecursiveConnectStartsTheBusAndThenItsChildren) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  AddDriver("leaf", kChildIo, false, 0x10);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(BusDriver.Children.size(), 2u);
  // Without Recursive the new children are not offered to the leaf driver.
  EXPECT_FALSE(Has(BusDriver.Children[0], kLeaf));
  // Connecting again finds the bus started already: no driver starts.
  EXPECT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  Log();
  // Reports EFI_NOT_FOUND although leaf drivers start below: the result speaks for the named
  // controller alone, and results from its children are dropped.
  EXPECT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  for (EFI_HANDLE Child : BusDriver.Children) {
    EXPECT_TRUE(Has(Child, kLeaf));
  }
  // Each child: offered to both, the leaf driver starts, then a second round finds no other.
  EXPECT_EQ(Log(), "bus.supported no, leaf.supported no, "
                   "bus.supported no, leaf.supported, leaf.start, bus.supported no, "
                   "bus.supported no, leaf.supported, leaf.start, bus.supported no");
}

TEST_F(DriverModel, HigherVersionsAreOfferedTheControllerFirstUnlessTheCallerNamesADriver) {
  AddDriver("old", kBusIo, false, 0x10);
  TestDriver &New = AddDriver("new", kBusIo, false, 0x20);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // After "new" starts, a second round skips it as tried and offers "old", whose open now
  // conflicts.
  EXPECT_EQ(Log(), "new.supported, new.start, old.supported no");
  ASSERT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log(), "new.stop 0");

  // The list ends with a null handle. It puts "old" in front but does not shut out the others, so
  // "new" is still offered the controller afterwards.
  EFI_HANDLE List[] = {Drivers[0]->Binding.ImageHandle, nullptr};
  ASSERT_EQ(BS.ConnectController(Bus, List, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log(), "old.supported, old.start, new.supported no");
  // Disconnecting a driver that does not manage the controller changes nothing.
  EXPECT_EQ(BS.DisconnectController(Bus, New.Binding.DriverBindingHandle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Has(Bus, kLeaf));
}

TEST_F(DriverModel, RemainingDevicePathChoosesWhichChildTheBusCreates) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  // Slot and End are adjacent, forming a 10 byte device path.
  struct {
    SlotNode Slot;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining = {MakeSlot(7), kEnd};
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, &Remaining.Slot.Header, FALSE), EFI_SUCCESS);
  ASSERT_EQ(BusDriver.Children.size(), 1u);
  EXPECT_EQ(BusDriver.Paths[0]->Slot.Device, 7);

  // The child's full device path now leads to it.
  ChildPath Query{MakeSlot(0), MakeSlot(7), kEnd};
  // LocateDevicePath moves Rest past the part it matched. Both slot nodes match here, 12 bytes,
  // which leaves it at the end node.
  EFI_DEVICE_PATH_PROTOCOL *Rest = &Query.Parent.Header;
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(BS.LocateDevicePath(&kChildIo, &Rest, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, BusDriver.Children[0]);
  EXPECT_EQ(Rest->Type, END_DEVICE_PATH_TYPE);

  // The driver must let go first, or Supported would refuse the next connect.
  ASSERT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL End = kEnd;
  // Succeeds because the bus driver does start, even though an end node makes it create no child.
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, &End, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(BusDriver.Children.empty());
}

TEST_F(DriverModel, DisconnectStopsWhatRunsOnTheChildrenBeforeTheBus) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  AddDriver("leaf", kChildIo, false, 0x10);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // A copy, since Stop erases the entries of BusDriver.Children.
  std::vector<EFI_HANDLE> Children = BusDriver.Children;
  Log();
  ASSERT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
  // Each child loses its leaf driver first, then the bus driver gives up both children in one
  // call, and last the controller.
  EXPECT_EQ(Log(), "leaf.stop 0, leaf.stop 0, bus.stop 2, bus.stop 0");
  for (EFI_HANDLE Child : Children) {
    EXPECT_FALSE(platform::IsHandle(Child));
  }
  EXPECT_TRUE(Has(Bus, kBusIo));
  EXPECT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS); // nothing manages it
  EXPECT_EQ(Log(), "");
}

TEST_F(DriverModel, DisconnectingOneChildKeepsTheBusUntilTheLastChildGoes) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Both handles are taken now, as the first disconnect shifts the list.
  EFI_HANDLE First = BusDriver.Children[0];
  EFI_HANDLE Second = BusDriver.Children[1];
  EFI_HANDLE Driver = BusDriver.Binding.DriverBindingHandle;
  Log();
  ASSERT_EQ(BS.DisconnectController(Bus, Driver, First), EFI_SUCCESS);
  // Two children existed before the call, so the controller is kept and no "bus.stop 0" follows.
  EXPECT_EQ(Log(), "bus.stop 1");
  EXPECT_FALSE(platform::IsHandle(First));
  EXPECT_TRUE(platform::IsHandle(Second));
  // First went away with its interfaces and is no longer a handle, so the arguments are rejected
  // before any driver is asked.
  EXPECT_EQ(BS.DisconnectController(Bus, Driver, First), EFI_INVALID_PARAMETER);
  ASSERT_EQ(BS.DisconnectController(Bus, nullptr, Second), EFI_SUCCESS);
  // Second was the sole child left, so the controller is stopped as well.
  EXPECT_EQ(Log(), "bus.stop 1, bus.stop 0");
}

TEST_F(DriverModel, UninstallAndReinstallAskTheDriversToLetGo) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Log();
  // Reinstalling restarts the driver on the new interface, recursively.
  int NewIo = 0;
  ASSERT_EQ(BS.ReinstallProtocolInterface(Bus, &kBusIo, &gIo, &NewIo), EFI_SUCCESS);
  // The two refusals at the end come from the new children, which lack kBusIo. The bus driver is
  // not offered Bus again after its start.
  EXPECT_EQ(Log(), "bus.stop 2, bus.stop 0, bus.supported, bus.start, bus.supported no, "
                   "bus.supported no");
  EXPECT_EQ(BusDriver.Children.size(), 2u);

  // A driver that refuses to stop keeps the interface, and stays started.
  BusDriver.StopStatus = EFI_DEVICE_ERROR;
  // Names &NewIo because the reinstall replaced &gIo as the interface.
  EXPECT_EQ(BS.UninstallProtocolInterface(Bus, &kBusIo, &NewIo), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Has(Bus, kBusIo));
  // The failed Stop for the children supplies this status, and the call with Count 0 is left out.
  EXPECT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_DEVICE_ERROR);
  BusDriver.StopStatus = EFI_SUCCESS;
  // Drops the entries of the refused attempts.
  Log();
  ASSERT_EQ(BS.UninstallProtocolInterface(Bus, &kBusIo, &NewIo), EFI_SUCCESS);
  EXPECT_EQ(Log(), "bus.stop 2, bus.stop 0");
  EXPECT_FALSE(Has(Bus, kBusIo));
  EXPECT_TRUE(BusDriver.Children.empty());
}

TEST_F(DriverModel, ExclusiveOpenStopsTheDriverThatUsesTheInterface) {
  TestDriver &BusDriver = AddDriver("bus", kBusIo, true, 0x10);
  ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE App = nullptr;
  // The application needs a handle to act as agent; kLeaf merely brings one into being.
  ASSERT_EQ(BS.InstallProtocolInterface(&App, &kLeaf, EFI_NATIVE_INTERFACE, &gIo), EFI_SUCCESS);
  Log();
  VOID *I = nullptr;
  // An exclusive open first disconnects the driver that holds the interface, hence the two stops
  // in the log.
  ASSERT_EQ(BS.OpenProtocol(Bus, &kBusIo, &I, App, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Log(), "bus.stop 2, bus.stop 0");
  EXPECT_TRUE(BusDriver.Children.empty());
  // While the application holds it, no driver gets it.
  EXPECT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  ASSERT_EQ(BS.CloseProtocol(Bus, &kBusIo, App, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS);
}

// Connect and Disconnect go from Bus to Other to Bus and so on, at depths 0 to 63, and turn back
// at 64. The driver manages kLeaf, which neither handle has, so nothing starts.
TEST_F(DriverModel, ACycleOfChildrenCannotHangConnectOrDisconnect) {
  TestDriver &D = AddDriver("loop", kLeaf, false, 0x10);
  // A refusing Stop keeps the hand-made opens in place, so the cycle lasts through the whole
  // disconnect.
  D.StopStatus = EFI_DEVICE_ERROR;
  EFI_HANDLE Agent = D.Binding.DriverBindingHandle;
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(BS.InstallProtocolInterface(&Other, &kChildIo, EFI_NATIVE_INTERFACE, &gIo),
            EFI_SUCCESS);
  VOID *I = nullptr;
  // Each handle claims the other as its child.
  ASSERT_EQ(BS.OpenProtocol(Bus, &kBusIo, &I, Agent, Bus, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Bus, &kBusIo, &I, Agent, Other, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Other, &kChildIo, &I, Agent, Other, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(
      BS.OpenProtocol(Other, &kChildIo, &I, Agent, Bus, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      EFI_SUCCESS);
  EXPECT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // The error is the driver's own StopStatus at the outermost level; what the depth limit returns
  // is dropped on the way up.
  EXPECT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_DEVICE_ERROR);
}

// Override protocols whose lists the test sets.
std::vector<EFI_HANDLE> gPlatformList, gBusList;

// Follows the GetDriver convention: null asks for the first entry, any other handle for the one
// after it. With {A, B}, null gives A, A gives B, and B gives EFI_NOT_FOUND, as do an empty list
// and a handle that is not in it.
EFI_STATUS NextIn(const std::vector<EFI_HANDLE> &List, EFI_HANDLE *Driver) {
  auto It = *Driver == nullptr ? List.begin() : std::find(List.begin(), List.end(), *Driver);
  if (*Driver != nullptr && It != List.end()) {
    ++It;
  }
  if (It == List.end()) {
    return EFI_NOT_FOUND;
  }
  *Driver = *It;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PlatformGetDriver(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE,
                                    EFI_HANDLE *Driver) {
  return NextIn(gPlatformList, Driver);
}
EFI_STATUS EFIAPI BusGetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) {
  return NextIn(gBusList, Driver);
}
UINT32 EFIAPI FamilyVersion(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *) {
  // One driver alone gets this protocol, so there is no other family version to rank it against.
  return 1;
}

// Each row adds an override that outranks the winner before it. The family and platform protocols
// stay installed once added, so the rows must run in this order.
TEST_F(DriverModel, OverridesGoBeforeVersionsInTheirOrder) {
  TestDriver &Old = AddDriver("old", kBusIo, false, 0x10);
  TestDriver &Mid = AddDriver("mid", kBusIo, false, 0x20);
  AddDriver("new", kBusIo, false, 0x30);
  EFI_HANDLE OldH = Old.Binding.DriverBindingHandle;
  EFI_HANDLE MidH = Mid.Binding.DriverBindingHandle;
  EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL Platform = {PlatformGetDriver, nullptr, nullptr};
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL BusOverride = {BusGetDriver};
  EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL Family = {FamilyVersion};
  // Bus is already a handle, so the protocol is added to it and no new handle is created.
  ASSERT_EQ(BS.InstallProtocolInterface(&Bus, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                        EFI_NATIVE_INTERFACE, &BusOverride),
            EFI_SUCCESS);
  struct Row {
    const char *Name;
    bool WithPlatform;
    bool WithFamily;
    std::vector<EFI_HANDLE> PlatformList, BusList;
    std::string FirstStarted;
  } Rows[] = {
      {"version alone", false, false, {}, {}, "new"},
      {"the bus's choice over versions", false, false, {}, {OldH}, "old"},
      {"a driver family over the bus's choice", false, true, {}, {OldH}, "mid"},
      {"the platform over a driver family", true, true, {OldH}, {}, "old"},
  };
  EFI_HANDLE PlatformHandle = nullptr;
  for (const Row &R : Rows) {
    gPlatformList = R.PlatformList;
    gBusList = R.BusList;
    // Installed once; the later rows would reuse it with a new gPlatformList.
    if (R.WithPlatform && PlatformHandle == nullptr) {
      ASSERT_EQ(BS.InstallProtocolInterface(&PlatformHandle,
                                            &EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, &Platform),
                EFI_SUCCESS);
    }
    VOID *I = nullptr;
    if (R.WithFamily &&
        BS.HandleProtocol(MidH, &EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID, &I) != EFI_SUCCESS) {
      ASSERT_EQ(BS.InstallProtocolInterface(&MidH, &EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, &Family),
                EFI_SUCCESS);
    }
    Log();
    ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, FALSE), EFI_SUCCESS) << R.Name;
    std::string L = Log();
    // The first entry names the driver offered the controller first: "old.supported, old.start"
    // gives "old".
    EXPECT_EQ(L.substr(0, L.find(".supported")), R.FirstStarted) << R.Name << ": " << L;
    EXPECT_NE(L.find(R.FirstStarted + ".start"), std::string::npos) << R.Name << ": " << L;
    // Frees the controller, so the next row starts with no driver on it.
    ASSERT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
  }
}

} // namespace
