// The protocol handler services: installation, the open-protocol rules, notifications, searches
// and device path matching.
#include "platform/handles/test/TestServices.h"
#include "platform/images/ImageServices.h"

#include "uefi/DevicePath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::test::TestServices;

// The three GUIDs differ only in their first 32-bit field, so a lookup that ignored that field
// would mix the protocols up.
constexpr EFI_GUID kAlpha = {0x1111aaaa, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kBeta = {0x2222bbbb, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGamma = {0x3333cccc, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only the addresses of these ints are used: each serves as an interface pointer and the tests
// compare returned pointers with it. gAlpha2 and gBeta2 give the same protocol a second,
// distinguishable interface.
int gAlpha, gAlpha2, gBeta, gBeta2, gGamma;

struct Database : ::testing::Test {
  TestServices T;
  // BS refers into T, so it has to stay declared after T: members are initialised in declaration
  // order.
  EFI_BOOT_SERVICES &BS = T.BS;

  // The null H on entry asks the service to create a handle; passing an existing one would add the
  // protocol to it instead. EXPECT is used because an ASSERT cannot appear in a function that
  // returns a value.
  EFI_HANDLE NewHandle(const EFI_GUID &Guid, VOID *Interface) {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ(BS.InstallProtocolInterface(&H, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return H;
  }
  // This counts list entries, not opens: repeated opens with the same agent, controller and
  // attributes share one entry. The service allocates the list from the pool, so it is freed here.
  UINTN OpenCount(EFI_HANDLE H, const EFI_GUID &Guid) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(BS.OpenProtocolInformation(H, &Guid, &Entries, &Count), EFI_SUCCESS);
    BS.FreePool(Entries);
    return Count;
  }
};

TEST_F(Database, InstallingTwiceOnOneHandleIsRefusedAndTheLastUninstallEndsTheHandle) {
  EFI_HANDLE H = NewHandle(kAlpha, &gAlpha);
  ASSERT_NE(H, nullptr);
  // H now names an existing handle, so this call tries to add to it. A protocol already present is
  // refused even when the interface is a different one.
  EXPECT_EQ(BS.InstallProtocolInterface(&H, &kAlpha, EFI_NATIVE_INTERFACE, &gAlpha2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.InstallProtocolInterface(&H, &kBeta, EFI_NATIVE_INTERFACE, &gBeta), EFI_SUCCESS);

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS.ProtocolsPerHandle(H, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // The list holds pointers to GUIDs in installation order, and only the array itself is freed.
  EXPECT_TRUE(*Guids[0] == kAlpha);
  EXPECT_TRUE(*Guids[1] == kBeta);
  BS.FreePool(Guids);

  // A protocol is removed by the pair of GUID and interface. Naming gAlpha2 finds no such pair and
  // leaves gAlpha installed, which the next call depends on.
  EXPECT_EQ(BS.UninstallProtocolInterface(H, &kAlpha, &gAlpha2), EFI_NOT_FOUND);
  EXPECT_EQ(BS.UninstallProtocolInterface(H, &kAlpha, &gAlpha), EFI_SUCCESS);
  // kBeta is still installed, so the handle survives. It ends with the next uninstall, when no
  // protocol is left on it.
  EXPECT_TRUE(platform::IsHandle(H));
  EXPECT_EQ(BS.UninstallProtocolInterface(H, &kBeta, &gBeta), EFI_SUCCESS);
  EXPECT_FALSE(platform::IsHandle(H));
  // New handles never take the address of one that went away.
  for (int I = 0; I < 16; ++I) {
    EXPECT_NE(NewHandle(kGamma, &gGamma), H);
  }
  // The stale value stays refused after sixteen new handles have been made, so old copies of a
  // handle cannot come to mean a new one.
  EXPECT_FALSE(platform::IsHandle(H));
}

TEST_F(Database, EveryServiceRefusesAHandleThatIsNotOne) {
  EFI_HANDLE Gone = NewHandle(kAlpha, &gAlpha);
  ASSERT_EQ(BS.UninstallProtocolInterface(Gone, &kAlpha, &gAlpha), EFI_SUCCESS);
  int NotAHandle = 0;
  // Three kinds of bad handle are tried: one whose last interface has gone, an address that never
  // was a handle, and null.
  for (EFI_HANDLE Bad : {Gone, static_cast<EFI_HANDLE>(&NotAHandle), EFI_HANDLE(nullptr)}) {
    VOID *I = nullptr;
    EFI_HANDLE Copy = Bad;
    EFI_GUID **Guids = nullptr;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    // Null is left out here because InstallProtocolInterface takes a null handle as the request to
    // create one. The service gets the address of Copy, so Bad stays as it was for the calls
    // below.
    if (Bad != nullptr) {
      EXPECT_EQ(BS.InstallProtocolInterface(&Copy, &kAlpha, EFI_NATIVE_INTERFACE, &gAlpha),
                EFI_INVALID_PARAMETER);
    }
    EXPECT_EQ(BS.UninstallProtocolInterface(Bad, &kAlpha, &gAlpha), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.ReinstallProtocolInterface(Bad, &kAlpha, &gAlpha, &gAlpha2),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.HandleProtocol(Bad, &kAlpha, &I), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.OpenProtocol(Bad, &kAlpha, &I, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.CloseProtocol(Bad, &kAlpha, Bad, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.OpenProtocolInformation(Bad, &kAlpha, &Entries, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.ProtocolsPerHandle(Bad, &Guids, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.ConnectController(Bad, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.DisconnectController(Bad, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS.UninstallMultipleProtocolInterfaces(Bad, &kAlpha, &gAlpha, nullptr),
              EFI_INVALID_PARAMETER);
  }
}

// The open-protocol rules: one open made first (by agent A unless stated), then the request.
struct OpenCase {
  const char *Name;
  UINT32 First;   // 0: nothing opened before
  // This has no effect when First is 0, since no agent has opened anything by then.
  bool SameAgent; // the request comes from the first opener
  UINT32 Request;
  EFI_STATUS Expected;
};

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExcl = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// A row passes or fails on who holds the interface and how. Only a driver repeating its own open
// with equal attributes gets EFI_ALREADY_STARTED; the same agent going from driver-exclusive (0x10
// | 0x20 = 0x30) to plain driver (0x10) is denied. An exclusive request would normally disconnect
// a driver in its way, but the agents here carry nothing except kBeta, so there is no driver
// binding to stop and the request is denied.
const OpenCase kOpenCases[] = {
    {"by driver on a free interface", 0, false, kDriver, EFI_SUCCESS},
    {"by driver again by the same driver", kDriver, true, kDriver, EFI_ALREADY_STARTED},
    {"by driver when another driver has it", kDriver, false, kDriver, EFI_ACCESS_DENIED},
    {"by driver when held exclusively", kExcl, false, kDriver, EFI_ACCESS_DENIED},
    {"by driver when the same agent holds it by driver exclusively", kDriver | kExcl, true, kDriver,
     EFI_ACCESS_DENIED},
    {"driver-exclusive again by the same driver", kDriver | kExcl, true, kDriver | kExcl,
     EFI_ALREADY_STARTED},
    {"driver-exclusive when another driver has it so", kDriver | kExcl, false, kDriver | kExcl,
     EFI_ACCESS_DENIED},
    {"driver-exclusive when held exclusively", kExcl, false, kDriver | kExcl, EFI_ACCESS_DENIED},
    {"driver-exclusive when a driver that cannot be stopped has it", kDriver, false,
     kDriver | kExcl, EFI_ACCESS_DENIED},
    {"exclusive twice by the same agent", kExcl, true, kExcl, EFI_ACCESS_DENIED},
    {"exclusive when a driver holds it exclusively", kDriver | kExcl, false, kExcl,
     EFI_ACCESS_DENIED},
    {"exclusive when a driver that cannot be stopped has it", kDriver, false, kExcl,
     EFI_ACCESS_DENIED},
    {"exclusive over a plain get", kGet, false, kExcl, EFI_SUCCESS},
    {"get while held exclusively", kExcl, false, kGet, EFI_SUCCESS},
    {"by handle while held by a driver", kDriver, false, kByHandle, EFI_SUCCESS},
    {"by child controller while held exclusively", kDriver | kExcl, false, kChild, EFI_SUCCESS},
    {"test while held exclusively", kExcl, false, kTest, EFI_SUCCESS},
    {"no attribute", 0, false, 0, EFI_INVALID_PARAMETER},
    {"get and test together", 0, false, kGet | kTest, EFI_INVALID_PARAMETER},
    {"by driver and get together", 0, false, kDriver | kGet, EFI_INVALID_PARAMETER},
    {"an unknown bit", 0, false, 0x40, EFI_INVALID_PARAMETER},
};

// Handles that services checked again and again (as the shell's own handle and agent are) are
// refused as soon as they go, however they go, and a reinstalled interface is the one found.
TEST_F(Database, AHandleInUseIsRefusedOnceItGoesAndAReinstallIsSeenAtOnce) {
  // The agent needs some protocol to be a handle at all; kGamma plays no other part and is later
  // removed to end it.
  EFI_HANDLE Agent = NewHandle(kGamma, &gGamma);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(
      BS.InstallMultipleProtocolInterfaces(&Device, &kAlpha, &gAlpha, &kBeta, &gBeta, nullptr),
      EFI_SUCCESS);
  VOID *I = nullptr;
  for (int Round = 0; Round < 3; ++Round) {
    ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, &I, Agent, nullptr, kGet), EFI_SUCCESS);
    // Each round closes what it opened, so the rounds leave no open of the agent's on kAlpha
    // behind.
    ASSERT_EQ(BS.CloseProtocol(Device, &kAlpha, Agent, nullptr), EFI_SUCCESS);
  }
  ASSERT_EQ(BS.ReinstallProtocolInterface(Device, &kAlpha, &gAlpha, &gAlpha2), EFI_SUCCESS);
  ASSERT_EQ(BS.HandleProtocol(Device, &kAlpha, &I), EFI_SUCCESS);
  EXPECT_EQ(I, &gAlpha2);
  // This open is left in place on purpose: the agent disappears next, and the close that follows
  // then has a real open to ask about.
  ASSERT_EQ(BS.OpenProtocol(Device, &kBeta, &I, Agent, nullptr, kGet), EFI_SUCCESS);

  // The agent goes with its last interface: its open can no longer be closed in its name.
  ASSERT_EQ(BS.UninstallProtocolInterface(Agent, &kGamma, &gGamma), EFI_SUCCESS);
  // The answer is EFI_INVALID_PARAMETER rather than EFI_NOT_FOUND, because the agent is checked as
  // a handle and fails that check although an open was made in its name.
  EXPECT_EQ(BS.CloseProtocol(Device, &kBeta, Agent, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.OpenProtocol(Device, &kBeta, &I, Agent, Device, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_INVALID_PARAMETER);
  // The device goes all at once.
  ASSERT_EQ(
      BS.UninstallMultipleProtocolInterfaces(Device, &kAlpha, &gAlpha2, &kBeta, &gBeta, nullptr),
      EFI_SUCCESS);
  // The uninstall above went through although the get open on kBeta was never closed. Such an open
  // does not hold an interface in place.
  EXPECT_FALSE(platform::IsHandle(Device));
  EXPECT_EQ(BS.HandleProtocol(Device, &kAlpha, &I), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.OpenProtocol(Device, &kBeta, &I, nullptr, nullptr, kGet), EFI_INVALID_PARAMETER);
}

// Interfaces asked for again and again are answered from what was found last: an uninstall, an
// install in its place and a reinstall are each seen on the next look.
TEST_F(Database, AnInterfaceLookedUpOftenFollowsEveryChangeOfItsHandle) {
  // kGamma keeps the handle alive while kAlpha comes and goes. A missing kAlpha is therefore
  // reported as EFI_UNSUPPORTED, and EFI_INVALID_PARAMETER appears only at the end, when the
  // handle itself is gone.
  EFI_HANDLE H = NewHandle(kGamma, &gGamma);
  ASSERT_EQ(BS.InstallProtocolInterface(&H, &kAlpha, EFI_NATIVE_INTERFACE, &gAlpha), EFI_SUCCESS);
  VOID *I = nullptr;
  // The two protocols are asked for in turn, so an answer remembered for one would show up as a
  // wrong pointer for the other.
  for (int Round = 0; Round < 3; ++Round) {
    ASSERT_EQ(BS.HandleProtocol(H, &kAlpha, &I), EFI_SUCCESS);
    EXPECT_EQ(I, &gAlpha);
    ASSERT_EQ(BS.HandleProtocol(H, &kGamma, &I), EFI_SUCCESS);
    EXPECT_EQ(I, &gGamma);
  }
  ASSERT_EQ(BS.UninstallProtocolInterface(H, &kAlpha, &gAlpha), EFI_SUCCESS);
  EXPECT_EQ(BS.HandleProtocol(H, &kAlpha, &I), EFI_UNSUPPORTED);
  // The same protocol comes back with another interface, through a GUID at another address.
  EFI_GUID Copy = kAlpha;
  ASSERT_EQ(BS.InstallProtocolInterface(&H, &Copy, EFI_NATIVE_INTERFACE, &gAlpha2), EFI_SUCCESS);
  ASSERT_EQ(BS.HandleProtocol(H, &kAlpha, &I), EFI_SUCCESS);
  EXPECT_EQ(I, &gAlpha2);
  ASSERT_EQ(BS.ReinstallProtocolInterface(H, &kAlpha, &gAlpha2, &gAlpha), EFI_SUCCESS);
  // The reinstall went through kAlpha and this lookup goes through Copy. Both must reach the same
  // entry, so GUIDs have to be compared by value and not by address.
  ASSERT_EQ(BS.HandleProtocol(H, &Copy, &I), EFI_SUCCESS);
  EXPECT_EQ(I, &gAlpha);
  // A protocol the handle does not carry is not taken for one it does.
  EXPECT_EQ(BS.HandleProtocol(H, &kBeta, &I), EFI_UNSUPPORTED);
  ASSERT_EQ(BS.UninstallProtocolInterface(H, &kAlpha, &gAlpha), EFI_SUCCESS);
  ASSERT_EQ(BS.UninstallProtocolInterface(H, &kGamma, &gGamma), EFI_SUCCESS);
  EXPECT_EQ(BS.HandleProtocol(H, &kGamma, &I), EFI_INVALID_PARAMETER);
}

TEST_F(Database, OpenProtocolFollowsTheAttributeRules) {
  for (const OpenCase &C : kOpenCases) {
    platform::InstallHandleServices(BS);
    EFI_BOOT_SERVICES &B = BS;
    // Each row gets handles of its own. The opens are not closed, so a shared Device would let one
    // row's open decide the result of the next.
    EFI_HANDLE Device = NewHandle(kAlpha, &gAlpha);
    EFI_HANDLE AgentA = NewHandle(kBeta, &gBeta);
    EFI_HANDLE AgentB = NewHandle(kBeta, &gBeta);
    EFI_HANDLE Child = NewHandle(kGamma, &gGamma);
    // A child open names a controller other than the handle being opened, so it gets Child; every
    // other attribute uses Device itself.
    auto ControllerFor = [&](UINT32 A) { return A == kChild ? Child : Device; };
    VOID *I = nullptr;
    if (C.First != 0) {
      ASSERT_EQ(B.OpenProtocol(Device, &kAlpha, &I, AgentA, ControllerFor(C.First), C.First),
                EFI_SUCCESS)
          << C.Name;
    }
    // The first open has already stored gAlpha here. Without the reset, a refused request that
    // left the pointer untouched would look as if it had returned the interface.
    I = nullptr;
    EFI_HANDLE Agent = C.SameAgent ? AgentA : AgentB;
    EFI_STATUS Status =
        B.OpenProtocol(Device, &kAlpha, &I, Agent, ControllerFor(C.Request), C.Request);
    EXPECT_EQ(Status, C.Expected) << C.Name;
    // EFI_ALREADY_STARTED still hands back the interface, while every other failure in the table
    // must leave null.
    bool Returned = Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED;
    // A test open asks only whether the protocol is there and is not expected to deliver the
    // interface, so its pointer is not checked. Get and test together is a different value and is
    // still checked for null.
    if (C.Request != kTest) {
      EXPECT_EQ(I, Returned ? &gAlpha : nullptr) << C.Name;
    }
  }
}

TEST_F(Database, OpenProtocolChecksItsHandlesAndPointers) {
  EFI_HANDLE Device = NewHandle(kAlpha, &gAlpha);
  EFI_HANDLE Agent = NewHandle(kBeta, &gBeta);
  EFI_HANDLE Bare = NewHandle(kGamma, &gGamma);
  VOID *I = &gBeta;
  // The rows run in order on the same handles. The only ones that succeed are a test and the final
  // get, so no row leaves an open behind that could change the result of a later one.
  struct Row {
    const char *Name;
    EFI_HANDLE Handle;
    const EFI_GUID *Guid;
    // When false, a null pointer is passed in place of the address of I.
    bool WithInterface;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Rows[] = {
      {"no protocol", Device, nullptr, true, Agent, Device, kGet, EFI_INVALID_PARAMETER},
      {"no interface pointer", Device, &kAlpha, false, Agent, Device, kGet, EFI_INVALID_PARAMETER},
      {"no interface pointer is fine for test", Device, &kAlpha, false, Agent, Device, kTest,
       EFI_SUCCESS},
      {"protocol not on the handle", Bare, &kAlpha, true, Agent, Bare, kGet, EFI_UNSUPPORTED},
      {"test of a missing protocol", Bare, &kAlpha, false, Agent, Bare, kTest, EFI_UNSUPPORTED},
      {"by driver without agent", Device, &kAlpha, true, nullptr, Device, kDriver,
       EFI_INVALID_PARAMETER},
      {"by driver without controller", Device, &kAlpha, true, Agent, nullptr, kDriver,
       EFI_INVALID_PARAMETER},
      {"driver-exclusive without controller", Device, &kAlpha, true, Agent, nullptr,
       kDriver | kExcl, EFI_INVALID_PARAMETER},
      {"exclusive without agent", Device, &kAlpha, true, nullptr, nullptr, kExcl,
       EFI_INVALID_PARAMETER},
      {"by child with the handle as its own child", Device, &kAlpha, true, Agent, Device, kChild,
       EFI_INVALID_PARAMETER},
      {"by child without agent", Device, &kAlpha, true, nullptr, Bare, kChild,
       EFI_INVALID_PARAMETER},
      {"get needs no agent", Device, &kAlpha, true, nullptr, nullptr, kGet, EFI_SUCCESS},
  };
  for (const Row &R : Rows) {
    EXPECT_EQ(BS.OpenProtocol(R.Handle, R.Guid, R.WithInterface ? &I : nullptr, R.Agent,
                              R.Controller, R.Attributes),
              R.Expected)
        << R.Name;
  }
}

TEST_F(Database, OpensAreCountedListedAndClosedPerAgentAndController) {
  EFI_HANDLE Device = NewHandle(kAlpha, &gAlpha);
  EFI_HANDLE Agent = NewHandle(kBeta, &gBeta);
  EFI_HANDLE Child = NewHandle(kGamma, &gGamma);
  VOID *I = nullptr;
  // The four opens below give two entries. The two equal gets share one with an OpenCount of 2,
  // the child open gets its own because its controller and attributes differ, and the test open
  // adds none.
  ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, &I, Agent, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, &I, Agent, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, &I, Agent, Child, kChild), EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, nullptr, Agent, nullptr, kTest), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *E = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS.OpenProtocolInformation(Device, &kAlpha, &E, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u); // a test open leaves no trace
  EXPECT_EQ(E[0].AgentHandle, Agent);
  EXPECT_EQ(E[0].ControllerHandle, nullptr);
  EXPECT_EQ(E[0].Attributes, kGet);
  EXPECT_EQ(E[0].OpenCount, 2u);
  EXPECT_EQ(E[1].ControllerHandle, Child);
  EXPECT_EQ(E[1].Attributes, kChild);
  BS.FreePool(E);
  // A protocol missing from a valid handle is EFI_NOT_FOUND here, whereas HandleProtocol and
  // OpenProtocol answer EFI_UNSUPPORTED.
  EXPECT_EQ(BS.OpenProtocolInformation(Device, &kGamma, &E, &Count), EFI_NOT_FOUND);

  // A close must match the controller as well as the agent. The gets were made with a null
  // controller, so naming Device finds nothing, even though the agent does have opens.
  EXPECT_EQ(BS.CloseProtocol(Device, &kAlpha, Agent, Device), EFI_NOT_FOUND);
  EXPECT_EQ(BS.CloseProtocol(Device, &kGamma, Agent, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BS.CloseProtocol(Device, &kAlpha, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // One close removes the whole entry, not one of its two opens. Only the child entry remains, so
  // the count drops to 1 and a second identical close finds nothing.
  EXPECT_EQ(BS.CloseProtocol(Device, &kAlpha, Agent, nullptr), EFI_SUCCESS);
  EXPECT_EQ(OpenCount(Device, kAlpha), 1u);
  EXPECT_EQ(BS.CloseProtocol(Device, &kAlpha, Agent, nullptr), EFI_NOT_FOUND);

  // HandleProtocol opens on behalf of the platform's own image.
  ASSERT_EQ(BS.HandleProtocol(Device, &kAlpha, &I), EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocolInformation(Device, &kAlpha, &E, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // Entries are listed in the order they were opened: the child open moved up to index 0 when the
  // get entry went, and the new open follows it.
  EXPECT_EQ(E[1].AgentHandle, platform::PlatformImageHandle());
  EXPECT_EQ(E[1].Attributes, kByHandle);
  BS.FreePool(E);
}

TEST_F(Database, UninstallDropsReadersButNotAnExclusiveUser) {
  EFI_HANDLE Device = NewHandle(kAlpha, &gAlpha);
  EFI_HANDLE Agent = NewHandle(kBeta, &gBeta);
  VOID *I = nullptr;
  // The second protocol keeps Device alive after kAlpha is uninstalled, so the exclusive half of
  // the test can run on the same handle.
  ASSERT_EQ(BS.InstallProtocolInterface(&Device, &kGamma, EFI_NATIVE_INTERFACE, &gGamma),
            EFI_SUCCESS);
  ASSERT_EQ(BS.OpenProtocol(Device, &kAlpha, &I, Agent, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(BS.HandleProtocol(Device, &kAlpha, &I), EFI_SUCCESS);
  // Two opens stand at this point, the agent's get and the one HandleProtocol made for the
  // platform image. Neither blocks the uninstall.
  EXPECT_EQ(BS.UninstallProtocolInterface(Device, &kAlpha, &gAlpha), EFI_SUCCESS);

  ASSERT_EQ(BS.OpenProtocol(Device, &kGamma, &I, Agent, nullptr, kExcl), EFI_SUCCESS);
  EXPECT_EQ(BS.UninstallProtocolInterface(Device, &kGamma, &gGamma), EFI_ACCESS_DENIED);
  EXPECT_EQ(BS.ReinstallProtocolInterface(Device, &kGamma, &gGamma, &gAlpha), EFI_ACCESS_DENIED);
  ASSERT_EQ(BS.HandleProtocol(Device, &kGamma, &I), EFI_SUCCESS);
  // The refused reinstall must have changed nothing: the interface is still gGamma and not the
  // gAlpha it offered. The lookup itself is allowed while the exclusive open stands.
  EXPECT_EQ(I, &gGamma);
  ASSERT_EQ(BS.CloseProtocol(Device, &kGamma, Agent, nullptr), EFI_SUCCESS);
  // With the exclusive open closed the uninstall succeeds, although the open made by the
  // HandleProtocol call above is still there.
  EXPECT_EQ(BS.UninstallProtocolInterface(Device, &kGamma, &gGamma), EFI_SUCCESS);
  EXPECT_FALSE(platform::IsHandle(Device));
}

// What a notification function saw: the handles ByRegisterNotify gave it, and whether each
// already carried every protocol its installation added.
struct NotifyProbe {
  EFI_BOOT_SERVICES *BS = nullptr;
  // Filled in by RegisterProtocolNotify and used as the search key in Notify, so the registration
  // has to be made before the first matching installation.
  VOID *Registration = nullptr;
  int Calls = 0;
  std::vector<EFI_HANDLE> Seen;
  bool SawHalfInstalledHandle = false;
  EFI_TPL Tpl = 0;

  // Context is the probe itself, so the probe has to outlive the event it is registered with.
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Probe = static_cast<NotifyProbe *>(Context);
    ++Probe->Calls;
    // RaiseTPL returns the previous level, which is how the current one is read. Raising to the
    // highest level is valid from anywhere, and restoring at once lets the rest run at the level
    // of the notification.
    Probe->Tpl = Probe->BS->RaiseTPL(TPL_HIGH_LEVEL);
    Probe->BS->RestoreTPL(Probe->Tpl);
    // Each successful search hands out one new handle and consumes it, so the loop drains what has
    // gathered since the last call and ends when nothing is left.
    for (;;) {
      EFI_HANDLE H = nullptr;
      UINTN Size = sizeof H;
      if (Probe->BS->LocateHandle(ByRegisterNotify, nullptr, Probe->Registration, &Size, &H) !=
          EFI_SUCCESS) {
        break;
      }
      VOID *I = nullptr;
      // The tests install kAlpha first and kBeta second in one call. If the notification ran
      // between the two, kAlpha would be there and kBeta would not.
      if (Probe->BS->HandleProtocol(H, &kBeta, &I) != EFI_SUCCESS) {
        Probe->SawHalfInstalledHandle = true;
      }
      Probe->Seen.push_back(H);
    }
  }
};

TEST_F(Database, NotifyRegistrationSeesEachNewOrReinstalledInterfaceOnce) {
  EFI_HANDLE Before = nullptr;
  ASSERT_EQ(
      BS.InstallMultipleProtocolInterfaces(&Before, &kAlpha, &gAlpha, &kBeta, &gBeta, nullptr),
      EFI_SUCCESS);
  NotifyProbe Probe;
  Probe.BS = &BS;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyProbe::Notify, &Probe, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(BS.RegisterProtocolNotify(&kAlpha, Event, &Probe.Registration), EFI_SUCCESS);
  // Registering does not signal the event for an interface that is already installed. The later
  // check of Seen also shows that Before was not waiting to be handed out.
  EXPECT_EQ(Probe.Calls, 0);

  // The notification runs once the installation is complete, at its own level.
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&First, &kAlpha, &gAlpha, &kBeta, &gBeta, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Probe.Calls, 1);
  EXPECT_EQ(Probe.Tpl, TPL_CALLBACK);
  // A handle created without kAlpha causes no call. Adding kAlpha to it afterwards does, so what
  // counts is the new interface and not the new handle.
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&Second, &kGamma, &gGamma, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Probe.Calls, 1);
  ASSERT_EQ(
      BS.InstallMultipleProtocolInterfaces(&Second, &kAlpha, &gAlpha2, &kBeta, &gBeta, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(Probe.Calls, 2);
  EXPECT_EQ(Probe.Seen, (std::vector<EFI_HANDLE>{First, Second}));
  EXPECT_FALSE(Probe.SawHalfInstalledHandle);

  // Reinstalling makes the handle new again.
  ASSERT_EQ(BS.ReinstallProtocolInterface(Before, &kAlpha, &gAlpha, &gAlpha2), EFI_SUCCESS);
  EXPECT_EQ(Probe.Calls, 3);
  EXPECT_EQ(Probe.Seen.back(), Before);
  EXPECT_EQ(Probe.Seen.size(), 3u);

  // Looked at from outside a notification: a buffer too small keeps the handle, LocateProtocol
  // with the registration consumes it, and an interface that went before anyone looked is gone.
  EFI_TPL Old = BS.RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE Third = NewHandle(kAlpha, &gAlpha);
  UINTN Size = 0;
  // With a size of 0 the null buffer is accepted and the needed size is reported. The handle has
  // to stay unconsumed, or the LocateProtocol call below would find nothing.
  EXPECT_EQ(BS.LocateHandle(ByRegisterNotify, nullptr, Probe.Registration, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  VOID *I = nullptr;
  ASSERT_EQ(BS.LocateProtocol(&kAlpha, Probe.Registration, &I), EFI_SUCCESS);
  EXPECT_EQ(I, &gAlpha);
  // The previous call used up the only new interface. The failed search also sets the pointer to
  // null instead of leaving the old gAlpha in it.
  EXPECT_EQ(BS.LocateProtocol(&kAlpha, Probe.Registration, &I), EFI_NOT_FOUND);
  EXPECT_EQ(I, nullptr);
  EFI_HANDLE Brief = NewHandle(kAlpha, &gAlpha);
  ASSERT_EQ(BS.UninstallProtocolInterface(Brief, &kAlpha, &gAlpha), EFI_SUCCESS);
  // Lowering the level runs the pending notification. Third and Brief both signalled the event,
  // but a notification already pending is not queued again, so Calls goes from 3 to 4. Seen stays
  // at 3 because Third was consumed and Brief is gone.
  BS.RestoreTPL(Old);
  EXPECT_EQ(Probe.Calls, 4);
  EXPECT_EQ(Probe.Seen.size(), 3u);
  (void)Third;

  // A closed event hears nothing more, and its registration is no longer a search key.
  VOID *Registration = Probe.Registration;
  ASSERT_EQ(BS.CloseEvent(Event), EFI_SUCCESS);
  NewHandle(kAlpha, &gAlpha);
  EXPECT_EQ(Probe.Calls, 4);
  EFI_HANDLE *Buffer = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(BS.LocateHandleBuffer(ByRegisterNotify, nullptr, Registration, &Count, &Buffer),
            EFI_INVALID_PARAMETER);
}

// A timer whose notification uninstalls an interface, due at the next check.
struct Remover {
  EFI_BOOT_SERVICES *BS = nullptr;
  EFI_HANDLE Handle = nullptr;
  int Runs = 0;
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *R = static_cast<Remover *>(Context);
    // Runs tells a notification that ran once from one that never ran or ran again.
    ++R->Runs;
    R->BS->UninstallProtocolInterface(R->Handle, &kAlpha, &gAlpha);
  }
};

TEST_F(Database, NotificationsDueDuringAServiceRunOnlyAfterIt) {
  // One pass for each service under test: HandleProtocol, OpenProtocolInformation and
  // ReinstallProtocolInterface.
  for (int Service = 0; Service < 3; ++Service) {
    Remover R;
    R.BS = &BS;
    R.Handle = NewHandle(kAlpha, &gAlpha);
    // kBeta keeps the handle valid after the timer has removed kAlpha, so the last lookup reports
    // EFI_UNSUPPORTED and not a bad handle.
    ASSERT_EQ(BS.InstallProtocolInterface(&R.Handle, &kBeta, EFI_NATIVE_INTERFACE, &gBeta),
              EFI_SUCCESS);
    EFI_EVENT Timer = nullptr;
    ASSERT_EQ(
        BS.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Remover::Notify, &R, &Timer),
        EFI_SUCCESS);
    ASSERT_EQ(BS.SetTimer(Timer, TimerRelative, 0), EFI_SUCCESS);
    VOID *I = nullptr;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *E = nullptr;
    UINTN Count = 0;
    // Each service finds the interface and finishes with it before the timer's notification.
    if (Service == 0) {
      EXPECT_EQ(BS.HandleProtocol(R.Handle, &kAlpha, &I), EFI_SUCCESS);
      EXPECT_EQ(I, &gAlpha);
    } else if (Service == 1) {
      EXPECT_EQ(BS.OpenProtocolInformation(R.Handle, &kAlpha, &E, &Count), EFI_SUCCESS);
      BS.FreePool(E);
    } else {
      // Old and new interface are both gAlpha, so the pair the timer uninstalls is still there
      // after the reinstall.
      EXPECT_EQ(BS.ReinstallProtocolInterface(R.Handle, &kAlpha, &gAlpha, &gAlpha), EFI_SUCCESS);
    }
    BS.Stall(1); // a dispatch point, whether or not the service was one
    // A relative timer fires once, so exactly one run is expected however many dispatch points
    // were passed.
    EXPECT_EQ(R.Runs, 1) << Service;
    EXPECT_EQ(BS.HandleProtocol(R.Handle, &kAlpha, &I), EFI_UNSUPPORTED) << Service;
    // The timer's context points at R, which ends with this pass, so the event is closed first.
    BS.CloseEvent(Timer);
  }
}

TEST_F(Database, LocateHandleListsInInstallationOrderAndReportsTheSizeNeeded) {
  EFI_HANDLE A = NewHandle(kAlpha, &gAlpha);
  EFI_HANDLE B = NewHandle(kBeta, &gBeta);
  EFI_HANDLE C = NewHandle(kAlpha, &gAlpha2);
  // Room for one handle while two match: the call fails and sets Size to two handles. That value
  // is passed on unchanged to the next call, which then succeeds.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Found[3] = {};
  EXPECT_EQ(BS.LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Found), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  ASSERT_EQ(BS.LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], A);
  EXPECT_EQ(Found[1], C);
  // All handles: the platform's own first, then these three in order.
  EFI_HANDLE *All = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  // How many handles the platform itself has is not fixed here, so the comparison takes the last
  // three. This has to be an ASSERT: with fewer than three, All + Count - 3 would point before the
  // buffer.
  ASSERT_GE(Count, 3u);
  EXPECT_EQ(std::vector<EFI_HANDLE>(All + Count - 3, All + Count),
            (std::vector<EFI_HANDLE>{A, B, C}));
  BS.FreePool(All);
  EXPECT_EQ(BS.LocateHandle(ByProtocol, &kGamma, nullptr, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(BS.LocateHandle(ByProtocol, nullptr, nullptr, &Size, Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.LocateHandle(ByRegisterNotify, nullptr, nullptr, &Size, Found),
            EFI_INVALID_PARAMETER);
  // The search types are 0 to 2, so 7 is outside the enumeration.
  EXPECT_EQ(BS.LocateHandle(EFI_LOCATE_SEARCH_TYPE(7), nullptr, nullptr, &Size, Found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.LocateHandle(AllHandles, nullptr, nullptr, nullptr, Found), EFI_INVALID_PARAMETER);
  // A null buffer is an error once the size claims there is room. With a size that is too small it
  // is a plain query for the size.
  Size = sizeof Found;
  EXPECT_EQ(BS.LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);

  VOID *I = nullptr;
  ASSERT_EQ(BS.LocateProtocol(&kAlpha, nullptr, &I), EFI_SUCCESS);
  // Two handles carry kAlpha; the one installed first wins, so this is gAlpha and not gAlpha2.
  EXPECT_EQ(I, &gAlpha);
  EXPECT_EQ(BS.LocateProtocol(&kGamma, nullptr, &I), EFI_NOT_FOUND);
}

// Device paths built node by node: (type, subtype, payload bytes).
struct PathBuilder {
  std::vector<UINT8> Bytes;
  PathBuilder &Node(UINT8 Type, UINT8 SubType, std::vector<UINT8> Data) {
    // The length includes the four header bytes and is stored low byte first. A PCI node has two
    // payload bytes, so its length is 6, written as 06 00.
    UINT16 Length = UINT16(4 + Data.size());
    Bytes.insert(Bytes.end(), {Type, SubType, UINT8(Length), UINT8(Length >> 8)});
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  // The payload is the function number followed by the device number; the function is always 0
  // here.
  PathBuilder &Pci(UINT8 Device) { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, Device}); }
  // The default subtype ends the whole path, while subtype 1 ends one instance and lets another
  // follow. Either node is just the four-byte header.
  PathBuilder &End(UINT8 SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    return Node(END_DEVICE_PATH_TYPE, SubType, {});
  }
  // The pointer goes into Bytes, and adding a node may move that storage, so the path has to be
  // complete before this is called.
  EFI_DEVICE_PATH_PROTOCOL *Path() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  }
};

TEST_F(Database, LocateDevicePathTakesTheLongestWholeNodePrefix) {
  PathBuilder Root, Bridge, Other, Nowhere;
  Root.Pci(1).End();
  Bridge.Pci(1).Pci(2).End();
  Other.Pci(1).Pci(2).End(); // same path, but without the protocol asked for
  EFI_HANDLE RootHandle = nullptr, BridgeHandle = nullptr, OtherHandle = nullptr;
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&RootHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                 Root.Path(), &kAlpha, &gAlpha, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&BridgeHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                 Bridge.Path(), &kAlpha, &gAlpha, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(BS.InstallProtocolInterface(&OtherHandle, &kBeta, EFI_NATIVE_INTERFACE, &gBeta),
            EFI_SUCCESS);

  struct Row {
    const char *Name;
    // Held by value, because the builder temporaries that fill the rows end with their statement.
    PathBuilder Query;
    EFI_STATUS Expected;
    EFI_HANDLE Handle;
    // The number of bytes Remaining has moved forward. Two matched PCI nodes give 6 + 6 = 12, one
    // gives 6, and a failed search leaves it at 0.
    size_t Consumed;
  };
  std::vector<Row> Rows;
  Rows.push_back({"beyond the bridge", PathBuilder().Pci(1).Pci(2).Node(4, 4, {'a', 0, 0, 0}).End(),
                  EFI_SUCCESS, BridgeHandle, 12});
  Rows.push_back(
      {"exactly the bridge", PathBuilder().Pci(1).Pci(2).End(), EFI_SUCCESS, BridgeHandle, 12});
  // Device 3 differs from the bridge's device 2 in the second node, so the match falls back to the
  // first node alone. Nodes match whole or not at all, which leaves 6 bytes consumed.
  Rows.push_back(
      {"a sibling of the bridge", PathBuilder().Pci(1).Pci(3).End(), EFI_SUCCESS, RootHandle, 6});
  // The second instance names the bridge exactly, but matching stops at the end of the first, so
  // the root wins with 6 bytes.
  Rows.push_back({"first instance only", PathBuilder().Pci(1).End(1).Pci(1).Pci(2).End(),
                  EFI_SUCCESS, RootHandle, 6});
  Rows.push_back({"no common prefix", PathBuilder().Pci(7).End(), EFI_NOT_FOUND, nullptr, 0});
  Rows.push_back({"a node shorter than its header", PathBuilder().Pci(1).Node(1, 1, {}).End(),
                  EFI_INVALID_PARAMETER, nullptr, 0});
  for (Row &R : Rows) {
    if (std::strcmp(R.Name, "a node shorter than its header") == 0) {
      // The first node takes bytes 0 to 5, so the second starts at 6 and its low length byte is at
      // 6 + 2 = 8. Node() cannot write a length below 4, hence the patch afterwards.
      R.Query.Bytes[8] = 2; // the second node claims two bytes
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = R.Query.Path();
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(BS.LocateDevicePath(&kAlpha, &Remaining, &Device), R.Expected) << R.Name;
    EXPECT_EQ(Device, R.Handle) << R.Name;
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Remaining) - R.Query.Bytes.data(), ptrdiff_t(R.Consumed))
        << R.Name;
  }

  // A path that never ends is refused instead of being followed through memory.
  std::vector<UINT8> Endless(70000, 0);
  // Seventy nodes of 1000 bytes fill the vector exactly, with no end node among them. 1000 is
  // 0x3E8, stored as E8 03. The service has to give up within these 70000 bytes or it would read
  // past the vector.
  for (size_t At = 0; At + 1000 <= Endless.size(); At += 1000) {
    Endless[At] = HARDWARE_DEVICE_PATH;
    Endless[At + 1] = HW_VENDOR_DP;
    Endless[At + 2] = UINT8(1000 & 0xFF);
    Endless[At + 3] = UINT8(1000 >> 8);
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Endless.data());
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(BS.LocateDevicePath(&kAlpha, &Remaining, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.LocateDevicePath(&kAlpha, nullptr, &Device), EFI_INVALID_PARAMETER);
  // No handle carries kGamma, yet the answer is EFI_INVALID_PARAMETER and not EFI_NOT_FOUND: a
  // malformed path is reported even when there is nothing to match it with.
  EXPECT_EQ(BS.LocateDevicePath(&kGamma, &Remaining, &Device), EFI_INVALID_PARAMETER);
}

TEST_F(Database, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE H = nullptr;
  // The third pair repeats kAlpha and fails. By the time it is refused the first two must be off
  // again and H still null, which the two searches below confirm.
  EXPECT_EQ(BS.InstallMultipleProtocolInterfaces(&H, &kAlpha, &gAlpha, &kBeta, &gBeta, &kAlpha,
                                                 &gAlpha2, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(H, nullptr);
  VOID *I = nullptr;
  EXPECT_EQ(BS.LocateProtocol(&kAlpha, nullptr, &I), EFI_NOT_FOUND);
  EXPECT_EQ(BS.LocateProtocol(&kBeta, nullptr, &I), EFI_NOT_FOUND);

  H = NewHandle(kBeta, &gBeta);
  EFI_HANDLE Same = H;
  // Here the failing pair clashes with a kBeta that was there before the call. Undoing must take
  // off the new kAlpha but leave the old kBeta, so the handle survives unchanged.
  EXPECT_EQ(BS.InstallMultipleProtocolInterfaces(&H, &kAlpha, &gAlpha, &kBeta, &gBeta2, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(H, Same);
  EXPECT_EQ(BS.HandleProtocol(H, &kAlpha, &I), EFI_UNSUPPORTED);
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&H, &kAlpha, &gAlpha, &kGamma, &gGamma, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(H, Same);

  // A second handle for a device path that already names one is refused.
  PathBuilder Path;
  Path.Pci(4).End();
  // The copy has the same bytes at another address, so the clash can be noticed only by comparing
  // the contents of the paths.
  PathBuilder Copy = Path;
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&First, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                 Path.Path(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(BS.InstallMultipleProtocolInterfaces(
                &Second, &kAlpha, &gAlpha, &EFI_DEVICE_PATH_PROTOCOL_GUID, Copy.Path(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(BS.LocateHandleBuffer(ByProtocol, &kAlpha, nullptr, &Count, &Buffer), EFI_SUCCESS);
  // kAlpha stood before the refused path in the list, so it must have been removed again. The one
  // handle left with it is H.
  EXPECT_EQ(Count, 1u);
  BS.FreePool(Buffer);

  // Uninstalling: a pair that is not there puts everything back.
  EXPECT_EQ(BS.UninstallMultipleProtocolInterfaces(H, &kAlpha, &gAlpha, &kBeta, &gBeta, &kGamma,
                                                   &gAlpha, nullptr),
            EFI_INVALID_PARAMETER);
  // The third pair names gAlpha although kGamma is installed with gGamma. The whole call fails
  // with EFI_INVALID_PARAMETER, where a single uninstall with the wrong interface gives
  // EFI_NOT_FOUND, and all three protocols must still be found.
  for (const EFI_GUID *G : {&kAlpha, &kBeta, &kGamma}) {
    EXPECT_EQ(BS.HandleProtocol(H, G, &I), EFI_SUCCESS);
  }
  EXPECT_EQ(BS.UninstallMultipleProtocolInterfaces(H, &kAlpha, &gAlpha, &kBeta, &gBeta, &kGamma,
                                                   &gGamma, nullptr),
            EFI_SUCCESS);
  // The corrected list removed every protocol in one call, and the handle ended with the last of
  // them.
  EXPECT_FALSE(platform::IsHandle(H));
}

} // namespace
