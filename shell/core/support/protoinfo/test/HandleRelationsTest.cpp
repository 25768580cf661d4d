// Handle numbers as handles come and go, and the relations of a bus driver, its controller and
// two children, with the device names and driver names their component name protocol gives.
#include "shell/core/support/protoinfo/test/ProtocolInfoFixture.h"

#include "platform/devices/DeviceDoubles.h"
#include "shell/core/support/protoinfo/DeviceNames.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"

#include <map>
#include <vector>

namespace protoinfo_test {
namespace {

// A GUID used only by these tests, so the handles found by it are exactly those the tests made.
constexpr EFI_GUID kBusIoGuid = {
    0x2d6f9a10, 0x4c3b, 0x4e27, {0x8f, 0x51, 0x6a, 0x0c, 0x93, 0xb2, 0x7d, 0x14}};

using HandleIndexTest = ProtocolInfoFixture;

// The test reads the firmware's handle list first and uses it as the reference: numbering follows
// that order, starting at 1.
TEST_F(HandleIndexTest, NumbersStartAtOneAndAreNeverGivenTwice) {
  UINTN Count = 0;
  EFI_HANDLE *All = nullptr;
  ASSERT_EQ(BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  ASSERT_GT(Count, 0u);
  // Both ends are copied out before the buffer is freed; the handles themselves stay valid.
  EFI_HANDLE First = All[0];
  EFI_HANDLE Last = All[Count - 1];
  BS->FreePool(All);

  // 0 is the answer for a handle without a number, so it never names a real one.
  EXPECT_EQ(GetHandleIndex(nullptr), 0u);
  EXPECT_EQ(GetHandleIndex(First), 1u);
  EXPECT_EQ(GetHandleIndex(Last), Count);
  EXPECT_EQ(GetHandleByIndex(1), First);
  // Both neighbours of the valid range, 0 and Count + 1, give null. Count + 1 is asked before the
  // handle exists and must still be given to it afterwards.
  EXPECT_EQ(GetHandleByIndex(0), nullptr);
  EXPECT_EQ(GetHandleByIndex(Count + 1), nullptr);

  // A new handle gets the next number, asked by handle or not at all yet.
  EFI_HANDLE Added = NewHandle(&kBusIoGuid);
  EXPECT_EQ(GetHandleIndex(Added), Count + 1);
  EXPECT_EQ(GetHandleByIndex(Count + 1), Added);

  // Once it is gone its number names nothing, and the next handle gets a fresh number.
  ASSERT_EQ(BS->UninstallProtocolInterface(Added, &kBusIoGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetHandleByIndex(Count + 1), nullptr);
  EXPECT_EQ(GetHandleIndex(Added), 0u);
  // If Count is 10, Added was number 11 and Next becomes 12, while 11 stays empty. A number noted
  // earlier therefore cannot come to mean a different handle.
  EFI_HANDLE Next = NewHandle(&kBusIoGuid);
  EXPECT_EQ(GetHandleIndex(Next), Count + 2);
  EXPECT_EQ(GetHandleByIndex(Count + 1), nullptr);
  EXPECT_EQ(GetHandleIndex(First), 1u);
}

// A bus driver that manages one controller and made two children of it.
struct Topology : ProtocolInfoFixture {
  // Left empty because no test starts the driver through it. It is installed only so that the
  // handle counts as a driver binding handle, and SetUp makes the open records itself.
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Names{};
  // The handle database keeps pointers to these bytes, so they are members that live as long as
  // the fixture. The different numbers give each handle a path of its own.
  std::vector<uint8_t> Paths[3] = {platform::DeviceDoublePath(1), platform::DeviceDoublePath(2),
                                   platform::DeviceDoublePath(3)};
  // Stands in for the bus interface. Only its address is used.
  UINT32 BusIo = 0;
  EFI_HANDLE Driver = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child1 = nullptr;
  EFI_HANDLE Child2 = nullptr;
  EFI_HANDLE Bystander = nullptr;

  // The protocol callbacks are static functions without a context argument, so ControllerName
  // reaches the fixture's handles through this pointer. SetUp sets it before the protocol is
  // installed.
  static inline Topology *Current = nullptr;

  // Any language starting with 'f' gets the French name and every other one the English name. The
  // names are literals, so callers must not free them.
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language,
                                      CHAR16 **Name) {
    *Name = const_cast<CHAR16 *>(Language[0] == 'f' ? u"Pilote de bus" : u"Bus driver");
    return EFI_SUCCESS;
  }

  // A null Child asks for the controller's own name, otherwise for the name of that child. Child2
  // is refused on purpose, which lets the tests see what happens when a driver has no name for a
  // device.
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller,
                                          EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
    // Only the managed controller is answered for; asking about a child as if it were the
    // controller fails.
    if (Controller != Current->Controller) {
      return EFI_UNSUPPORTED;
    }
    bool French = Language[0] == 'f';
    if (Child == nullptr) {
      *Name = const_cast<CHAR16 *>(French ? u"Bus" : u"Bus controller");
    } else if (Child == Current->Child1) {
      *Name = const_cast<CHAR16 *>(u"First child");
    } else {
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  }

  // The base class comes first because it provides the boot services used here. The order in which
  // handles are created also matters, as several tests expect results in that order.
  void SetUp() override {
    ProtocolInfoFixture::SetUp();
    Current = this;
    Names = {DriverName, ControllerName, "en-US;fr-FR"};
    // Driver is null at this point, so the call creates the handle. Both protocols go on the same
    // handle, which is how the driver's names are found from its binding.
    ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                    &Binding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                                    &Names, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(BS->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                    Paths[0].data(), &kBusIoGuid, &BusIo, nullptr),
              EFI_SUCCESS);
    Child1 = NewHandle(&EFI_DEVICE_PATH_PROTOCOL_GUID, Paths[1].data());
    Child2 = NewHandle(&EFI_DEVICE_PATH_PROTOCOL_GUID, Paths[2].data());
    // Carries the bus interface but no device path, and nothing opens it. It should therefore turn
    // up in searches by protocol but have no relation bits.
    Bystander = NewHandle(&kBusIoGuid, &BusIo);
    VOID *Interface = nullptr;
    // The BY_DRIVER record is what makes Driver the manager of Controller.
    ASSERT_EQ(BS->OpenProtocol(Controller, &kBusIoGuid, &Interface, Driver, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    // In a BY_CHILD_CONTROLLER record the opened handle is the parent, and the child is passed in
    // the controller position. These two records are the only link between the children and their
    // parent.
    for (EFI_HANDLE Child : {Child1, Child2}) {
      ASSERT_EQ(BS->OpenProtocol(Controller, &kBusIoGuid, &Interface, Driver, Child,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                EFI_SUCCESS);
    }
  }

  // The relation words of the fixture's handles (others must have none of the relation bits).
  std::map<EFI_HANDLE, UINT64> Relations(EFI_HANDLE D, EFI_HANDLE C) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    UINT64 *Bits = nullptr;
    // Handles and Bits are parallel arrays of Count entries, and the caller releases both.
    EXPECT_EQ(ComputeHandleRelations(D, C, &Count, &Handles, &Bits), EFI_SUCCESS);
    std::map<EFI_HANDLE, UINT64> Out;
    for (UINTN I = 0; I < Count; ++I) {
      if (Handles[I] == Driver || Handles[I] == Controller || Handles[I] == Child1 ||
          Handles[I] == Child2 || Handles[I] == Bystander) {
        Out[Handles[I]] = Bits[I];
      } else {
        // The platform has handles of its own, which may carry protocol bits but must never appear
        // related to this topology.
        EXPECT_EQ(Bits[I] & (HR_DEVICE_DRIVER | HR_BUS_DRIVER | HR_PARENT_HANDLE |
                             HR_CONTROLLER_HANDLE | HR_CHILD_HANDLE),
                  0u);
      }
    }
    ReleasePool(Handles);
    ReleasePool(Bits);
    return Out;
  }

  // A failed query gives an empty vector, so callers compare only the handles. The order is kept.
  std::vector<EFI_HANDLE> Query(EFI_HANDLE D, EFI_HANDLE C, UINT64 Mask) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    std::vector<EFI_HANDLE> Out;
    if (QueryHandleRelations(D, C, Mask, &Count, &Handles) != EFI_SUCCESS) {
      return Out;
    }
    Out.assign(Handles, Handles + Count);
    // The array has one entry more than Count, a null that ends it.
    EXPECT_EQ(Handles[Count], nullptr);
    ReleasePool(Handles);
    return Out;
  }
};

using HandleRelationTest = Topology;

TEST_F(HandleRelationTest, RelationBitsMatchTheTopology) {
  // Hides the fixture's protocol member of the same name; here it is the pair of bits that the
  // driver handle has in every view.
  constexpr UINT64 Names = HR_DRIVER_BINDING_HANDLE | HR_COMPONENT_NAME_HANDLE;
  // D and C are the arguments, and the five words after them are the bits expected on each handle.
  // The initialisers below still refer to the fixture's handles of the same names.
  struct Case {
    const char *View;
    EFI_HANDLE D, C;
    UINT64 Driver, Controller, Child1, Child2, Bystander;
  } Cases[] = {
      {"no view: protocol bits only", nullptr, nullptr, Names, 0x100, 0x100, 0x100, 0},
      {"from the driver", Driver, nullptr, Names | 0x18, 0x500, 0x900, 0x900, 0},
      {"from the controller", nullptr, Controller, Names | 0x18, 0x500, 0x900, 0x900, 0},
      {"from both", Driver, Controller, Names | 0x18, 0x500, 0x900, 0x900, 0},
      // A handle is a controller only through open records on its own protocols.
      {"from a child: its parent", nullptr, Child1, Names, 0x300, 0x100, 0x100, 0},
      {"from a child and the driver", Driver, Child1, Names, 0x300, 0x100, 0x100, 0},
      {"from a handle nothing opened", nullptr, Bystander, Names, 0x100, 0x100, 0x100, 0},
  };
  // The words add up from single bits. A handle with a device path has 0x100; a controller adds
  // 0x400 to give 0x500, a child adds 0x800 to give 0x900, and a parent adds 0x200 to give 0x300.
  // The driver gains 0x18, since it is both device driver and bus driver.
  for (const Case &K : Cases) {
    auto R = Relations(K.D, K.C);
    EXPECT_EQ(R[Driver], K.Driver) << K.View;
    EXPECT_EQ(R[Controller], K.Controller) << K.View;
    EXPECT_EQ(R[Child1], K.Child1) << K.View;
    EXPECT_EQ(R[Child2], K.Child2) << K.View;
    EXPECT_EQ(R[Bystander], K.Bystander) << K.View;
  }
}

TEST_F(HandleRelationTest, QueriesChildrenAndHandleArrays) {
  UINTN Count = 0;
  // Asking for children requires a driver handle. Queries for drivers or parents, further down,
  // work without one.
  EXPECT_EQ(QueryHandleRelations(nullptr, Controller, HR_CHILD_HANDLE, &Count, nullptr),
            EFI_INVALID_PARAMETER);
  // Masks with a bit outside the known relations are refused, at the low end as well as the high
  // end.
  EXPECT_EQ(QueryHandleRelations(Driver, nullptr, 0x1, &Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryHandleRelations(Driver, nullptr, 0x1000, &Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryHandleRelations(Driver, nullptr, HR_CHILD_HANDLE, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // No match is an error here, whereas CollectDriverChildren below reports success with a count of
  // 0.
  EXPECT_EQ(QueryHandleRelations(Driver, Bystander, HR_CHILD_HANDLE, &Count, nullptr),
            EFI_NOT_FOUND);
  // The handle array is optional; with null only the count is returned.
  ASSERT_EQ(QueryHandleRelations(Driver, nullptr, HR_CHILD_HANDLE, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);

  // A handle must have all bits of the mask. Controller has the device bit but not the child bit,
  // so it is left out.
  EXPECT_EQ(Query(Driver, nullptr, HR_CHILD_HANDLE | HR_DEVICE_HANDLE),
            (std::vector<EFI_HANDLE>{Child1, Child2}));
  EXPECT_EQ(Query(nullptr, Controller, HR_DRIVER_BINDING_HANDLE | HR_BUS_DRIVER),
            std::vector<EFI_HANDLE>{Driver});
  EXPECT_EQ(Query(nullptr, Child2, HR_PARENT_HANDLE), std::vector<EFI_HANDLE>{Controller});

  ASSERT_EQ(CollectDriverChildren(Driver, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  ASSERT_EQ(CollectDriverChildren(Bystander, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(CollectDriverChildren(Driver, nullptr), EFI_INVALID_PARAMETER);

  EFI_HANDLE *Children = nullptr;
  ASSERT_EQ(CollectChildControllers(Controller, &Count, &Children), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Children[0], Child1);
  EXPECT_EQ(Children[1], Child2);
  ReleasePool(Children);
  // With no children the call still succeeds and sets the array to null. This also replaces the
  // pointer released just above, and nothing is left to free.
  ASSERT_EQ(CollectChildControllers(Child1, &Count, &Children), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Children, nullptr);
  EXPECT_EQ(CollectChildControllers(Controller, nullptr, &Children), EFI_INVALID_PARAMETER);

  // Turns a null-terminated array into a vector and releases it. A null array counts as empty.
  auto Listed = [](EFI_HANDLE *Array) {
    std::vector<EFI_HANDLE> Out;
    for (EFI_HANDLE *H = Array; H != nullptr && *H != nullptr; ++H) {
      Out.push_back(*H);
    }
    if (Array != nullptr) {
      ReleasePool(Array);
    }
    return Out;
  };
  EXPECT_EQ(Listed(LocateHandleArray(&kBusIoGuid)),
            (std::vector<EFI_HANDLE>{Controller, Bystander}));
  UINTN AllCount = 0;
  EFI_HANDLE *All = nullptr;
  ASSERT_EQ(BS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &AllCount, &All), EFI_SUCCESS);
  // A null GUID stands for all handles, in the same order as the firmware lists them.
  EXPECT_EQ(Listed(LocateHandleArray(nullptr)), std::vector<EFI_HANDLE>(All, All + AllCount));
  BS->FreePool(All);
  // The GUID list ends with null. The repeated entry shows that a handle is listed once, and the
  // result follows the GUIDs: Driver comes last although it was created first.
  const EFI_GUID *Either[] = {&kBusIoGuid, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &kBusIoGuid,
                              nullptr};
  EXPECT_EQ(Listed(LocateHandlesForAnyProtocol(Either)),
            (std::vector<EFI_HANDLE>{Controller, Bystander, Driver}));
  const EFI_GUID Unused = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const EFI_GUID *None[] = {&Unused, nullptr};
  // When nothing matches, the result is null rather than an array holding only the terminator.
  EXPECT_EQ(LocateHandlesForAnyProtocol(None), nullptr);
  EXPECT_EQ(LocateHandleArray(&Unused), nullptr);
}

TEST_F(HandleRelationTest, DeviceNamesComeFromManagingDriversThenParentsThenPaths) {
  CHAR16 *Name = nullptr;
  ASSERT_EQ(GetDeviceName(Controller, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name),
            EFI_SUCCESS);
  EXPECT_EQ(Take(Name), "Bus controller");
  // The language reaches the driver's callback, which has a different controller name for French.
  ASSERT_EQ(GetDeviceName(Controller, EFI_DEVICE_NAME_USE_COMPONENT_NAME,
                          const_cast<CHAR8 *>("fr-FR"), &Name),
            EFI_SUCCESS);
  EXPECT_EQ(Take(Name), "Bus");
  // No driver manages the child itself; the bus driver names it as a child of its parent.
  ASSERT_EQ(GetDeviceName(Child1, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name), EFI_SUCCESS);
  EXPECT_EQ(Take(Name), "First child");
  // The bus driver has no name for this child and the device path was not allowed as a substitute,
  // so the call fails and clears Name.
  EXPECT_EQ(GetDeviceName(Child2, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name),
            EFI_NOT_FOUND);
  EXPECT_EQ(Name, nullptr);
  ASSERT_EQ(GetDeviceName(Child2,
                          EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                          nullptr, &Name),
            EFI_SUCCESS);
  std::string Path = Take(Name);
  // Only the start of the vendor node is looked for, so the test does not depend on the data
  // inside it.
  EXPECT_NE(Path.find("VenHw("), std::string::npos) << Path;
  // The device path form alone never asks the drivers.
  ASSERT_EQ(GetDeviceName(Controller, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_SUCCESS);
  EXPECT_NE(Take(Name).find("VenHw("), std::string::npos);
  // Bystander has no device path to turn into text.
  EXPECT_EQ(GetDeviceName(Bystander, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_NOT_FOUND);
  EXPECT_EQ(GetDeviceName(nullptr, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_INVALID_PARAMETER);
  // At least one of the two name sources must be chosen, and a bit outside them is refused.
  EXPECT_EQ(GetDeviceName(Controller, 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceName(Controller, 4, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceName(Controller, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HandleRelationTest, DriverNameInTheChosenLanguage) {
  // The name belongs to the driver, so it is copied and not released, unlike the device names
  // above.
  auto Named = [](const CHAR16 *Name) {
    return Name == nullptr ? std::string("<none>") : Narrow(Name);
  };
  EXPECT_EQ(Named(GetComponentDriverName(Driver, nullptr)), "Bus driver");
  // The request "fr" is matched to the supported "fr-FR" before the driver is asked.
  EXPECT_EQ(Named(GetComponentDriverName(Driver, "fr")), "Pilote de bus");
  // Controller carries no component name protocol, so there is no driver name to return.
  EXPECT_EQ(Named(GetComponentDriverName(Controller, nullptr)), "<none>");
}

} // namespace
} // namespace protoinfo_test
