// The database protocol: which package lists it takes, how it lists, exports, updates and
// removes them, and when it calls the notifications registered with it.
#include "platform/hii/test/HiiFixture.h"

namespace hiitest {
namespace {

// Drives the database protocol of a fresh HiiTest fixture with package lists built as raw bytes.
// Lists go in through NewPackageList, often by way of Publish, and are then judged from outside:
// by the handles a listing returns, the exact bytes of an export, the strings still readable and
// the status codes for bad arguments. The notification functions record their calls in gSeen or
// call back through gReentrant. Both are globals that outlive a test, so a test clears or sets
// them before relying on them.
constexpr EFI_GUID kPackageGuidA = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kPackageGuidB = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};

// Gives 21 bytes: the 4-byte header added by Package, 16 of GUID, then Data at offset 20. Record
// reads that offset, so the two must change together.
Bytes GuidPackage(const EFI_GUID &Guid, UINT8 Data) {
  Bytes Body(sizeof(EFI_GUID));
  std::memcpy(Body.data(), &Guid, sizeof Guid);
  Body.push_back(Data);
  return Package(EFI_HII_PACKAGE_TYPE_GUID, Body);
}

// StringPackage leaves out the end block, so it is appended here. Text becomes string 1 of en-US.
// For "A" the package has 58 bytes: 52 of header with the language, 5 of string block and 1 of end
// block.
Bytes OneStringPackage(const std::u16string &Text) {
  Bytes Blocks = Ucs2Block(Text);
  Blocks.push_back(EFI_HII_SIBT_END);
  return StringPackage("en-US", Blocks);
}

// Breaks one thing at a time in a copy of a good list. The offsets follow the layout: a 16-byte
// GUID, the list length at 16, and the first package at 20, whose header is a 24-bit length and a
// type byte.
TEST_F(HiiTest, MalformedPackageListsAreRefused) {
  // 20 bytes of list header, 58 of strings, 6 of forms and 4 of end package make 88, so the
  // changes below can adjust the low length byte without a carry.
  Bytes Good = PackageList({OneStringPackage(u"A"), Package(EFI_HII_PACKAGE_FORMS, {1, 2})});
  struct Case {
    const char *What;
    Bytes List;
  };
  std::vector<Case> Cases;
  auto With = [&](const char *What, auto Change) {
    Bytes L = Good;
    Change(L);
    Cases.push_back({What, L});
  };
  With("a list length below header and end package", [](Bytes &L) { L[16] = 23; });
  With("a list length past the packages", [](Bytes &L) {
    // The buffer grows with the length, so a check that walks into the extra bytes still reads
    // memory the vector owns.
    L.resize(L.size() + 8);
    L[16] = UINT8(L[16] + 8);
  });
  With("no end package", [](Bytes &L) {
    // Cutting 4 bytes and lowering the length to match keeps the sizes consistent; what is missing
    // is the closing package alone.
    L.resize(L.size() - 4);
    L[16] = UINT8(L[16] - 4);
  });
  With("an end package before the list's end", [](Bytes &L) {
    L.insert(L.end(), {1, 2, 3, 4});
    L[16] = UINT8(L[16] + 4);
  });
  // Bytes 20 and 21 are the low part of the first package's length: 3 is less than the 4-byte
  // header, and 0x7FFF in the next case is 32767 bytes in a list of 88.
  With("a package length below its header", [](Bytes &L) { L[20] = 3, L[21] = 0; });
  With("a package running past the list", [](Bytes &L) { L[20] = 0xFF, L[21] = 0x7F; });
  Cases.push_back({"a GUID package shorter than its GUID",
                   PackageList({Package(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3})})});
  Bytes Path = VendorPath(7);
  Cases.push_back(
      {"a device path without its end node",
       PackageList({Package(EFI_HII_PACKAGE_DEVICE_PATH, Bytes(Path.begin(), Path.end() - 4))})});
  // Byte 2 is the low byte of the vendor node's length, 20 until now. A node of 2 bytes cannot
  // cover its own 4-byte header.
  Path[2] = 2;
  Cases.push_back({"a device path node shorter than its header",
                   PackageList({Package(EFI_HII_PACKAGE_DEVICE_PATH, Path)})});
  for (const Case &C : Cases) {
    EFI_HII_HANDLE H = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, AsList(C.List), nullptr, &H),
              EFI_INVALID_PARAMETER)
        << C.What;
    EXPECT_EQ(H, nullptr) << C.What;
  }
  // None of the refused lists may have been left behind in the database.
  UINTN Size = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
  EFI_HII_HANDLE H = nullptr;
  EXPECT_EQ(Database->NewPackageList(Database, nullptr, nullptr, &H), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->NewPackageList(Database, AsList(Good), nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // The unchanged list is accepted, which shows that the cases above failed for their change and
  // not for something in the base.
  EXPECT_EQ(Database->NewPackageList(Database, AsList(Good), nullptr, &H), EFI_SUCCESS);
}

// The address of a local variable serves as the driver's handle; the fake handle services use it
// as a map key.
TEST_F(HiiTest, ADriverHandlesDevicePathJoinsItsListAndNamesIt) {
  int Driver = 0;
  Handles()[&Driver].DevicePath = VendorPath(0x42);
  Bytes List = PackageList({OneStringPackage(u"A")});
  EFI_HII_HANDLE H = Publish(List, &Driver);

  EFI_HANDLE Back = nullptr;
  EXPECT_EQ(Database->GetPackageListHandle(Database, H, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, &Driver);
  UINTN Size = sizeof(EFI_HII_HANDLE);
  EFI_HII_HANDLE Found = nullptr;
  ASSERT_EQ(
      Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, &Found),
      EFI_SUCCESS);
  EXPECT_EQ(Found, H);
  Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // 82 bytes of published list, 4 of package header and 24 of path make 110.
  EXPECT_EQ(Size, List.size() + 4 + Handles()[&Driver].DevicePath.size());
  Bytes Out(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, AsList(Out)), EFI_SUCCESS);
  // The added package stands after the list's own packages and before the end package.
  Bytes Expected =
      PackageList({OneStringPackage(u"A"), Package(EFI_HII_PACKAGE_DEVICE_PATH, VendorPath(0x42))});
  EXPECT_EQ(Out, Expected);

  // The same GUID from the same driver again is ambiguous; from another source it is not.
  EFI_HII_HANDLE Second = nullptr;
  EXPECT_EQ(Database->NewPackageList(Database, AsList(List), &Driver, &Second),
            EFI_INVALID_PARAMETER);
  Second = Publish(List);
  // A list without a driver has no handle to give back, hence EFI_NOT_FOUND; an address that is no
  // list's handle gives EFI_INVALID_PARAMETER instead.
  EXPECT_EQ(Database->GetPackageListHandle(Database, Second, &Back), EFI_NOT_FOUND);
  EXPECT_EQ(Database->GetPackageListHandle(Database, &Back, &Back), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->GetPackageListHandle(Database, H, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, ListingSelectsByTypeAndGuidAndSizesItsBuffer) {
  // The three lists share the GUID kListGuid and are still accepted, as none of them names a
  // driver.
  EFI_HII_HANDLE Strings = Publish(PackageList({OneStringPackage(u"A")}));
  EFI_HII_HANDLE GuidA = Publish(PackageList({GuidPackage(kPackageGuidA, 1)}));
  EFI_HII_HANDLE Both =
      Publish(PackageList({GuidPackage(kPackageGuidB, 2), OneStringPackage(u"B")}));

  // Asks for the size first, then fetches. A first status other than EFI_BUFFER_TOO_SMALL gives an
  // empty vector, so an error and "nothing matches" look alike to the caller.
  auto List = [&](UINT8 Type, const EFI_GUID *Guid) {
    std::vector<EFI_HII_HANDLE> Out;
    UINTN Size = 0;
    if (Database->ListPackageLists(Database, Type, Guid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return Out;
    }
    Out.resize(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Database->ListPackageLists(Database, Type, Guid, &Size, Out.data()), EFI_SUCCESS);
    return Out;
  };
  using Handles = std::vector<EFI_HII_HANDLE>;
  // Handles come back in the order of publication, and Both appears once although it holds two
  // packages.
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL, nullptr), (Handles{Strings, GuidA, Both}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_STRINGS, nullptr), (Handles{Strings, Both}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_GUID, &kPackageGuidB), (Handles{Both}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_FORMS, nullptr), Handles{});

  UINTN Size = sizeof(EFI_HII_HANDLE);
  EFI_HII_HANDLE One;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &One),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3 * sizeof(EFI_HII_HANDLE));
  // A GUID must come with the GUID type and must not come with strings; either mismatch is an
  // error.
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, &One),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, &kPackageGuidA, &Size, &One),
      EFI_INVALID_PARAMETER);
  // Size is not 0 here, so the null buffer is an error and not a sizing query.
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);

  // Exporting everything gives the lists one after another.
  Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes All(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, nullptr, &Size, AsList(All)), EFI_SUCCESS);
  // Each list keeps its own header and end package, with no padding between them.
  Bytes Expected = PackageList({OneStringPackage(u"A")});
  for (const Bytes &L : {PackageList({GuidPackage(kPackageGuidA, 1)}),
                         PackageList({GuidPackage(kPackageGuidB, 2), OneStringPackage(u"B")})}) {
    Expected.insert(Expected.end(), L.begin(), L.end());
  }
  EXPECT_EQ(All, Expected);
  Size = 8;
  // The address of Size is no list's handle; export answers EFI_NOT_FOUND where
  // GetPackageListHandle gives EFI_INVALID_PARAMETER.
  EXPECT_EQ(Database->ExportPackageLists(Database, &Size, &Size, AsList(All)), EFI_NOT_FOUND);
  EXPECT_EQ(Database->ExportPackageLists(Database, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

// What the notifications saw, in order.
struct Seen {
  UINT8 Type;
  bool HasGuid;
  UINT8 FirstDataByte;
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE Event;
  // Lets a test compare whole vectors, so a missing, extra or misordered call fails it just as a
  // wrong field does.
  bool operator==(const Seen &) const = default;
};
// Global because a notification receives no context argument through which a test could hand it
// state.
std::vector<Seen> gSeen;
EFI_HII_DATABASE_PROTOCOL *gReentrant = nullptr;

EFI_STATUS EFIAPI Record(UINT8 Type, const EFI_GUID *Guid, const EFI_HII_PACKAGE_HEADER *Package,
                         EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE Event) {
  const auto *B = reinterpret_cast<const UINT8 *>(Package);
  // The data of a GUID package starts after the 4-byte header and the 16-byte GUID, otherwise
  // right after the header. Copying the byte during the call keeps the record independent of how
  // long the package lives.
  UINT8 First = Type == EFI_HII_PACKAGE_TYPE_GUID ? B[20] : B[4];
  gSeen.push_back({Type, Guid != nullptr, First, Handle, Event});
  return EFI_SUCCESS;
}

// Removes the list it is told about: the database must not trip over its own loop.
EFI_STATUS EFIAPI RemoveOnNotify(UINT8, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *,
                                 EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE) {
  return gReentrant->RemovePackageList(gReentrant, Handle);
}

TEST_F(HiiTest, NotificationsFollowTheEventsTheyWereRegisteredFor) {
  gSeen.clear();
  EFI_HANDLE Forms = nullptr, Guids = nullptr, Exports = nullptr;
  ASSERT_EQ(Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_FORMS, nullptr, Record,
                                            EFI_HII_DATABASE_NOTIFY_NEW_PACK |
                                                EFI_HII_DATABASE_NOTIFY_ADD_PACK |
                                                EFI_HII_DATABASE_NOTIFY_REMOVE_PACK,
                                            &Forms),
            EFI_SUCCESS);
  ASSERT_EQ(Database->RegisterPackageNotify(
                Database, EFI_HII_PACKAGE_TYPE_GUID, &kPackageGuidA, Record,
                EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &Guids),
            EFI_SUCCESS);
  ASSERT_EQ(Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_STRINGS, nullptr, Record,
                                            EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, &Exports),
            EFI_SUCCESS);

  EFI_HII_HANDLE H =
      Publish(PackageList({Package(EFI_HII_PACKAGE_FORMS, {0x10}), GuidPackage(kPackageGuidA, 0x20),
                           GuidPackage(kPackageGuidB, 0x30), OneStringPackage(u"A")}));
  // The package with kPackageGuidB fails the GUID filter, and strings are registered for export
  // alone. Event 1 is EFI_HII_DATABASE_NOTIFY_NEW_PACK. H matches too, so the handle is already
  // final while NewPackageList is still notifying.
  std::vector<Seen> Expected = {{EFI_HII_PACKAGE_FORMS, false, 0x10, H, 1},
                                {EFI_HII_PACKAGE_TYPE_GUID, true, 0x20, H, 1}};
  EXPECT_EQ(gSeen, Expected);

  // An update replaces the forms package (and only that kind): removal, then addition.
  gSeen.clear();
  Bytes Update = PackageList({Package(EFI_HII_PACKAGE_FORMS, {0x11})});
  ASSERT_EQ(Database->UpdatePackageList(Database, H, AsList(Update)), EFI_SUCCESS);
  // The removal still shows the old byte 0x10. The new package counts as added, not new, because
  // its list already existed.
  Expected = {{EFI_HII_PACKAGE_FORMS, false, 0x10, H, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
              {EFI_HII_PACKAGE_FORMS, false, 0x11, H, EFI_HII_DATABASE_NOTIFY_ADD_PACK}};
  EXPECT_EQ(gSeen, Expected);
  UINTN Size = 0;
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_GUID, &kPackageGuidB, &Size,
                                       nullptr),
            EFI_BUFFER_TOO_SMALL); // the GUID packages were not of the update's kind

  gSeen.clear();
  Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(gSeen.empty()); // sizing exports nothing
  Bytes Out(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, H, &Size, AsList(Out)), EFI_SUCCESS);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].Event, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
  EXPECT_EQ(gSeen[0].Type, EFI_HII_PACKAGE_STRINGS);

  gSeen.clear();
  ASSERT_EQ(Database->UnregisterPackageNotify(Database, Guids), EFI_SUCCESS);
  EXPECT_EQ(Database->UnregisterPackageNotify(Database, Guids), EFI_NOT_FOUND);
  ASSERT_EQ(Database->RemovePackageList(Database, H), EFI_SUCCESS);
  // The list still holds the kPackageGuidA package, but its registration is gone. The forms byte
  // is 0x11, the one the update brought in.
  Expected = {{EFI_HII_PACKAGE_FORMS, false, 0x11, H, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK}};
  EXPECT_EQ(gSeen, Expected);
  EXPECT_EQ(Database->RemovePackageList(Database, H), EFI_NOT_FOUND);
  EXPECT_EQ(Database->UpdatePackageList(Database, H, AsList(Update)), EFI_NOT_FOUND);

  EFI_HANDLE Bad = nullptr;
  EXPECT_EQ(Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_TYPE_GUID, nullptr, Record,
                                            EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Bad),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_FORMS, &kPackageGuidA, Record,
                                            EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Bad),
            EFI_INVALID_PARAMETER);
  // 0x10 lies outside the event bits the protocol defines, which are 1, 2, 4 and 8.
  EXPECT_EQ(
      Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_FORMS, nullptr, Record, 0x10, &Bad),
      EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, ANotificationThatRemovesItsListEndsTheCallCleanly) {
  // Must be set before a list is published, since RemoveOnNotify calls through it.
  gReentrant = Database;
  EFI_HANDLE N = nullptr;
  ASSERT_EQ(Database->RegisterPackageNotify(
                Database, EFI_HII_PACKAGE_FORMS, nullptr, RemoveOnNotify,
                EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK, &N),
            EFI_SUCCESS);
  // With two forms packages, one notification is still due when the first removes the list.
  // NewPackageList must not go on with a list that is gone, and still reports success.
  Bytes List =
      PackageList({Package(EFI_HII_PACKAGE_FORMS, {1}), Package(EFI_HII_PACKAGE_FORMS, {2})});
  EFI_HII_HANDLE H = nullptr;
  EXPECT_EQ(Database->NewPackageList(Database, AsList(List), nullptr, &H), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
}

TEST_F(HiiTest, AnUpdateThatIsMalformedChangesNothing) {
  EFI_HII_HANDLE H = Publish(PackageList({OneStringPackage(u"Old")}));
  // The lengths in this list are right, so the fault shows only when the string blocks are walked.
  // The refusal has to come before the old package is dropped, or "Old" could not be read back.
  Bytes Bad = PackageList({StringPackage("en-US", Ucs2Block(u"New"))}); // no end block
  EXPECT_EQ(Database->UpdatePackageList(Database, H, AsList(Bad)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(H, "en-US", 1), u"Old");
  Bytes Good = PackageList({OneStringPackage(u"New")});
  EXPECT_EQ(Database->UpdatePackageList(Database, H, AsList(Good)), EFI_SUCCESS);
  EXPECT_EQ(Get(H, "en-US", 1), u"New");
  EXPECT_EQ(Database->UpdatePackageList(Database, H, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, KeyboardLayoutsAreNeverFound) {
  UINT16 Length = 0;
  EXPECT_EQ(Database->FindKeyboardLayouts(Database, &Length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Database->GetKeyboardLayout(Database, nullptr, &Length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Database->SetKeyboardLayout(Database, &kPackageGuidA), EFI_NOT_FOUND);
}

} // namespace
} // namespace hiitest
