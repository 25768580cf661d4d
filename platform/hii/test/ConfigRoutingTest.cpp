// Configuration routing: blocks to strings and back, routing to a driver by its PATH, the
// alternative configurations, and the refusal of malformed strings with their progress.
#include "platform/hii/test/HiiFixture.h"

#include "platform/hii/ConfigString.h"

#include <cstdint>

namespace hiitest {
namespace {

// Written as fields, this is the GUID of the headers below: the first three fields are stored low
// byte first, so 0x33221100 appears as 00112233 in the string, and the last eight bytes keep their
// order.
constexpr EFI_GUID kVarGuid = {
    0x33221100, 0x5544, 0x7766, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

// The header every block test uses: the zero path byte of a template, not a device path.
const std::u16string kHeader = u"GUID=00112233445566778899aabbccddeeff&NAME=00410062&PATH=00";

// The same GUID and name as kHeader with a real device path, written as the hexadecimal digits of
// its bytes.
std::u16string HeaderFor(const Bytes &Path) {
  return u"GUID=00112233445566778899aabbccddeeff&NAME=00410062&PATH=" +
         platform::hii::HexBytes(Path.data(), Path.size());
}

// Neighbouring bytes differ except for the two zeros at 8 and 9, so a wrong offset or byte order
// shows. The zeros check that leading zero digits of a value are kept.
const Bytes kBlock = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                      0x00, 0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The helpers turn the Progress pointer into an index into the string, so that tests can compare
// it with lengths. SIZE_MAX stands for a null Progress.
class RoutingTest : public HiiTest {
protected:
  // BlockToConfig of Request over Block: the response, or "" when it fails.
  std::u16string ToConfig(std::u16string Request, const Bytes &Block, EFI_STATUS &Status,
                          size_t &ProgressAt) {
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    // Request is taken by value because the protocol wants a mutable pointer; Progress points into
    // this copy and has to be converted before it goes away.
    Status = Routing->BlockToConfig(Routing, Request.data(), Block.data(), Block.size(), &Config,
                                    &Progress);
    ProgressAt = Progress == nullptr ? SIZE_MAX : size_t(Progress - Request.data());
    if (EFI_ERROR(Status)) {
      return u"";
    }
    // The result is copied so that its pool memory can be freed here and the tests need not do it.
    std::u16string Out(Config);
    Bs.FreePool(Config);
    return Out;
  }

  // Size is passed through in both directions: the block's capacity going in, and the last index
  // written or the size needed coming out.
  EFI_STATUS ToBlock(std::u16string Resp, UINT8 *Block, UINTN &Size, size_t &ProgressAt) {
    EFI_STRING Progress = nullptr;
    EFI_STATUS S = Routing->ConfigToBlock(Routing, Resp.data(), Block, &Size, &Progress);
    ProgressAt = Progress == nullptr ? SIZE_MAX : size_t(Progress - Resp.data());
    return S;
  }
};

TEST_F(RoutingTest, BlocksRoundTripThroughConfigurationStrings) {
  struct Case {
    const char16_t *Element;
    const char16_t *Value; // the value shows the bytes last first, every digit kept
  };
  // Offset 1 with width 3 covers the bytes 02 03 04 and so gives "040302". Numbers are
  // hexadecimal, so a width of 10 is the whole block of 16. The elements with "0C" and "0004"
  // check that the response repeats the request's own spelling.
  const Case Cases[] = {
      {u"&OFFSET=0&WIDTH=1", u"01"},
      {u"&OFFSET=1&WIDTH=3", u"040302"},
      {u"&OFFSET=7&WIDTH=4", u"0a000008"},
      {u"&OFFSET=8&WIDTH=2", u"0000"},
      {u"&OFFSET=f&WIDTH=1", u"0f"},
      {u"&OFFSET=0C&WIDTH=0004", u"0f0e0d0c"},
      {u"&OFFSET=0&WIDTH=10", u"0f0e0d0c0b0a00000807060504030201"},
  };
  // All elements go into one request behind a single header, and the response must keep their
  // order with a value after each.
  std::u16string Request = kHeader, Expected = kHeader;
  for (const Case &C : Cases) {
    Request += C.Element;
    Expected += std::u16string(C.Element) + u"&VALUE=" + C.Value;
  }
  EFI_STATUS S;
  size_t At;
  std::u16string Config = ToConfig(Request, kBlock, S, At);
  ASSERT_EQ(S, EFI_SUCCESS);
  EXPECT_EQ(At, Request.size());
  EXPECT_EQ(Config, Expected);

  // 0xEE does not occur in kBlock, so a byte that was not written would show. The last element
  // covers all 16 bytes, which is why the whole block must come back.
  Bytes Back(16, 0xEE);
  UINTN Size = Back.size();
  ASSERT_EQ(ToBlock(Config, Back.data(), Size, At), EFI_SUCCESS);
  EXPECT_EQ(Back, kBlock);
  EXPECT_EQ(Size, 15u); // the index of the last byte written
  EXPECT_EQ(At, Config.size());

  // Elements one by one write only their own bytes.
  for (const Case &C : Cases) {
    Bytes One(16, 0xEE);
    Size = One.size();
    std::u16string Resp = kHeader + C.Element + u"&VALUE=" + C.Value;
    ASSERT_EQ(ToBlock(Resp, One.data(), Size, At), EFI_SUCCESS);
    UINT64 Offset, Width;
    std::u16string_view E(C.Element);
    // "&OFFSET=" has 8 characters, so the offset's digits run from index 8 to the "&W" of the
    // width; the width's digits follow "H=".
    ASSERT_TRUE(platform::hii::ParseHexNumber(E.substr(8, E.find(u"&W") - 8), Offset));
    ASSERT_TRUE(platform::hii::ParseHexNumber(E.substr(E.find(u"H=") + 2), Width));
    for (size_t I = 0; I < 16; ++I) {
      // Inside the element the byte must match kBlock, outside it the fill must be intact.
      EXPECT_EQ(One[I], I >= Offset && I < Offset + Width ? kBlock[I] : 0xEE)
          << std::string(E.begin(), E.end()) << " byte " << I;
    }
  }
}

TEST_F(RoutingTest, ShortAndZeroPaddedValuesAreNumbers) {
  Bytes B(4, 0xEE);
  UINTN Size = B.size();
  size_t At;
  // A short value is filled up with zero bytes: 5 at width 2 gives 05 00. Extra leading zeros are
  // accepted, so 0000a fits a width of 1. Byte 3 belongs to no element and keeps its fill.
  ASSERT_EQ(ToBlock(kHeader + u"&OFFSET=0&WIDTH=2&VALUE=5&OFFSET=2&WIDTH=1&VALUE=0000a", B.data(),
                    Size, At),
            EFI_SUCCESS);
  EXPECT_EQ(B, (Bytes{0x05, 0x00, 0x0a, 0xEE}));

  // Without a block, or with one too small, only the needed size comes back.
  Size = 0;
  EXPECT_EQ(ToBlock(kHeader + u"&OFFSET=20&WIDTH=2&VALUE=0102", nullptr, Size, At),
            EFI_BUFFER_TOO_SMALL);
  // The needed size is the end of the furthest element, 0x20 + 2 = 0x22.
  EXPECT_EQ(Size, 0x22u);
  Size = B.size();
  EXPECT_EQ(ToBlock(kHeader + u"&OFFSET=0&WIDTH=1&VALUE=77&OFFSET=3&WIDTH=2&VALUE=0102", B.data(),
                    Size, At),
            EFI_BUFFER_TOO_SMALL);
  // The second element ends at 3 + 2 = 5, one byte past the block of 4.
  EXPECT_EQ(Size, 5u);
  // The first element would have fitted, but byte 0 still holds 05 from the earlier call and not
  // 77: the size is judged over the whole string before anything is written.
  EXPECT_EQ(B[0], 0x05); // nothing written
}

TEST_F(RoutingTest, MalformedStringsAreRefusedWithTheirProgress) {
  // Errors in the header are reported at 0, errors in an element at the '&' that starts it. The
  // first element is at H and the second at H + 17, as "&OFFSET=0&WIDTH=1" has 17 characters.
  const size_t H = kHeader.size();
  struct Case {
    const char *What;
    std::u16string Text;
    bool Response; // ConfigToBlock; otherwise BlockToConfig
    EFI_STATUS Status;
    size_t Progress;
  };
  const std::u16string Guid31 = u"GUID=00112233445566778899aabbccddeef&NAME=00410062&PATH=00";
  // Each case has one defect, so status and progress can be tied to it. The block past the end is
  // the exception in status: offset f with width 2 is well formed but ends at 17 in a block of 16,
  // and gives EFI_DEVICE_ERROR.
  const std::vector<Case> Cases = {
      {"an empty string", u"", false, EFI_INVALID_PARAMETER, 0},
      {"a header field without '='",
       u"GUID00112233445566778899aabbccddeeff&NAME=00410062&PATH=00&OFFSET=0&WIDTH=1", false,
       EFI_INVALID_PARAMETER, 0},
      {"a GUID of 31 digits", Guid31 + u"&OFFSET=0&WIDTH=1", false, EFI_INVALID_PARAMETER, 0},
      {"a name of odd length",
       u"GUID=00112233445566778899aabbccddeeff&NAME=004&PATH=00&OFFSET=0&WIDTH=1", false,
       EFI_INVALID_PARAMETER, 0},
      {"a path of odd length",
       u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=000&OFFSET=0&WIDTH=1", false,
       EFI_INVALID_PARAMETER, 0},
      {"a GUID digit that is not hexadecimal",
       u"GUID=0011223344556677889Xaabbccddeeff&NAME=0041&PATH=00", true, EFI_INVALID_PARAMETER, 0},
      {"an offset without '='", kHeader + u"&OFFSET0&WIDTH=1", false, EFI_INVALID_PARAMETER, H},
      {"a second element cut short", kHeader + u"&OFFSET=0&WIDTH=1&OFFSET=2&WIDTH", false,
       EFI_INVALID_PARAMETER, H + 17},
      {"an offset that is not hexadecimal", kHeader + u"&OFFSET=g&WIDTH=1", false,
       EFI_INVALID_PARAMETER, H},
      {"a zero width", kHeader + u"&OFFSET=0&WIDTH=0", false, EFI_INVALID_PARAMETER, H},
      {"an offset that overflows with its width", kHeader + u"&OFFSET=ffffffffffffffff&WIDTH=2",
       false, EFI_INVALID_PARAMETER, H},
      {"an offset of more than 64 bits", kHeader + u"&OFFSET=10000000000000000&WIDTH=1", false,
       EFI_INVALID_PARAMETER, H},
      {"a block past the end", kHeader + u"&OFFSET=0&WIDTH=1&OFFSET=f&WIDTH=2", false,
       EFI_DEVICE_ERROR, H + 17},
      {"a name element in a block request", kHeader + u"&Label", false, EFI_INVALID_PARAMETER, H},
      {"a response without its value", kHeader + u"&OFFSET=0&WIDTH=1", true, EFI_INVALID_PARAMETER,
       H},
      {"a value digit that is not hexadecimal", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=1g", true,
       EFI_INVALID_PARAMETER, H},
      {"a value wider than its width", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=123", true,
       EFI_INVALID_PARAMETER, H},
      {"an empty value", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=", true, EFI_INVALID_PARAMETER, H},
  };
  for (const Case &C : Cases) {
    size_t At;
    EFI_STATUS S;
    if (C.Response) {
      Bytes B(16);
      UINTN Size = B.size();
      S = ToBlock(C.Text, B.data(), Size, At);
    } else {
      // The returned text is not needed; the status and the progress come back through S and At.
      ToConfig(C.Text, kBlock, S, At);
    }
    EXPECT_EQ(S, C.Status) << C.What;
    EXPECT_EQ(At, C.Progress) << C.What;
  }

  // What precedes a malformed element is written.
  Bytes B(4, 0);
  UINTN Size = B.size();
  size_t At;
  std::u16string Resp = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=1&VALU=02";
  EXPECT_EQ(ToBlock(Resp, B.data(), Size, At), EFI_INVALID_PARAMETER);
  // The first element with its value has 26 characters: 17 for offset and width and 9 for
  // "&VALUE=01".
  EXPECT_EQ(At, H + 26);
  // Unlike a block that is too small, a malformed element does not hold back the elements before
  // it: byte 0 is written and byte 1 is not.
  EXPECT_EQ(B, (Bytes{1, 0, 0, 0}));

  EFI_STRING Config = nullptr;
  std::u16string Before = u"x";
  // Progress starts out pointing at a real string, so the null expected below must have been set
  // by the call.
  EFI_STRING Progress = Before.data();
  EXPECT_EQ(Routing->BlockToConfig(Routing, nullptr, kBlock.data(), 16, &Config, &Progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
}

// A driver with a four-byte store, reached through its configuration access protocol.
struct TestDriver {
  // Must stay the first member: DriverOf turns a pointer to it into a pointer to the driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  UINT8 Store[4];
  std::u16string Header;
  EFI_STATUS Fail = EFI_SUCCESS; // when set, fails at the header's end
};
// The driver functions are plain functions without access to the fixture, so SetUp leaves the
// protocol here for them.
EFI_HII_CONFIG_ROUTING_PROTOCOL *gRouting = nullptr;

// Valid because Access lies at the start of TestDriver and both have the same address. The const
// is cast away because DriverRoute writes to the store.
TestDriver &DriverOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return *reinterpret_cast<TestDriver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Answers a request from the store by way of BlockToConfig. A null Request asks for everything,
// and the driver then builds a request of its own for all four bytes.
EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  TestDriver &D = DriverOf(This);
  std::u16string Whole = D.Header + u"&OFFSET=0&WIDTH=4";
  // Ask points either at the caller's request or at Whole, which lives until the function returns.
  // For a null Request the progress is therefore given as null, not as a pointer into Whole.
  EFI_STRING Ask = Request;
  if (Request == nullptr) {
    Ask = Whole.data();
  } else if (D.Fail != EFI_SUCCESS) {
    *Progress = Request + D.Header.size();
    // The failure is reported at the end of the header, so a test can tell the driver's own
    // progress from the start of its part.
    return D.Fail;
  }
  EFI_STRING Used;
  EFI_STATUS S = gRouting->BlockToConfig(gRouting, Ask, D.Store, 4, Results, &Used);
  *Progress = Request == nullptr ? nullptr : Used;
  return S;
}

EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  TestDriver &D = DriverOf(This);
  if (D.Fail != EFI_SUCCESS) {
    *Progress = Configuration + D.Header.size();
    return D.Fail;
  }
  // Size is a variable because ConfigToBlock also writes to it; the driver has no use for the
  // value that comes back.
  UINTN Size = 4;
  return gRouting->ConfigToBlock(gRouting, Configuration, D.Store, &Size, Progress);
}

// Two drivers that differ in path and content, so a request delivered to the wrong one gives wrong
// bytes.
class DriverRoutingTest : public RoutingTest {
protected:
  void SetUp() override {
    // The base set-up has to run first, as Routing is used on the next line.
    RoutingTest::SetUp();
    gRouting = Routing;
    for (int I = 0; I < 2; ++I) {
      TestDriver &D = Drivers[I];
      D.Access = {DriverExtract, DriverRoute, nullptr};
      for (int J = 0; J < 4; ++J) {
        // The first driver holds 10 11 12 13 and the second 20 21 22 23: the high digit names the
        // driver and the low digit the offset.
        D.Store[J] = UINT8(0x10 * (I + 1) + J);
      }
      Bytes Path = VendorPath(UINT8(0xA0 + I));
      D.Header = HeaderFor(Path);
      // Registers the driver under its own address as the handle, with its path and its access
      // protocol, so that routing can find it by path.
      Handles()[&D] = {Path, &D.Access};
    }
    // The first driver publishes forms; the second is only known to the handle database.
    Publish(PackageList({Package(EFI_HII_PACKAGE_FORMS, {1})}), &Drivers[0]);
  }

  std::u16string Extract(std::u16string Request, EFI_STATUS &S, size_t &At) {
    EFI_STRING Progress = nullptr, Results = nullptr;
    S = Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results);
    // The calls made through this helper have a request that is not null and expect Progress to
    // point into it, so there is no null case here.
    At = size_t(Progress - Request.data());
    if (EFI_ERROR(S)) {
      return u"";
    }
    std::u16string Out(Results);
    Bs.FreePool(Results);
    return Out;
  }

  // Members of the fixture, because the handle map keeps their addresses for as long as the test
  // runs.
  TestDriver Drivers[2];
};

TEST_F(DriverRoutingTest, RequestsReachTheDriverThatOwnsTheirPath) {
  EFI_STATUS S;
  size_t At;
  const std::u16string &A = Drivers[0].Header, &B = Drivers[1].Header;
  // Offsets 1 and 2 hold 11 and 12, shown last byte first as 1211.
  EXPECT_EQ(Extract(A + u"&OFFSET=1&WIDTH=2", S, At), A + u"&OFFSET=1&WIDTH=2&VALUE=1211");
  EXPECT_EQ(S, EFI_SUCCESS);
  std::u16string Two = A + u"&OFFSET=0&WIDTH=1&" + B + u"&OFFSET=3&WIDTH=1";
  // Each part is answered by its own driver, 10 from the first and 23 from the second, and the
  // answers are joined with '&' in the order of the request.
  EXPECT_EQ(Extract(Two, S, At),
            A + u"&OFFSET=0&WIDTH=1&VALUE=10&" + B + u"&OFFSET=3&WIDTH=1&VALUE=23");
  EXPECT_EQ(At, Two.size());

  std::u16string Config = B + u"&OFFSET=1&WIDTH=2&VALUE=beef";
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Config.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Config.data() + Config.size());
  // The value's last digits go to the lowest offset, so beef puts ef at 1 and be at 2.
  EXPECT_EQ(Drivers[1].Store[1], 0xef);
  EXPECT_EQ(Drivers[1].Store[2], 0xbe);

  EFI_STRING All = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &All), EFI_SUCCESS);
  // The second driver is missing because it published no package list. The store of the first is
  // still as SetUp left it, since the configuration above went to the second.
  EXPECT_EQ(std::u16string(All), A + u"&OFFSET=0&WIDTH=4&VALUE=13121110"); // published drivers
  Bs.FreePool(All);
}

TEST_F(DriverRoutingTest, UnroutableAndFailingPartsReportWhere) {
  EFI_STATUS S;
  size_t At;
  const std::u16string &A = Drivers[0].Header;
  std::u16string Nowhere = HeaderFor(VendorPath(0x55));
  // The first part is valid, so the progress has to point past it at the part whose path no handle
  // has.
  std::u16string Request = A + u"&OFFSET=0&WIDTH=1&" + Nowhere + u"&OFFSET=0&WIDTH=1";
  Extract(Request, S, At);
  EXPECT_EQ(S, EFI_NOT_FOUND);
  EXPECT_EQ(At, A.size() + 18); // the 'G' of the part without a driver

  // The header is well formed, but its path is a single zero byte and matches no driver, so the
  // result is EFI_NOT_FOUND and not EFI_INVALID_PARAMETER.
  std::u16string NotAPath = kHeader + u"&OFFSET=0&WIDTH=1";
  Extract(NotAPath, S, At);
  EXPECT_EQ(S, EFI_NOT_FOUND);
  EXPECT_EQ(At, 0u);

  // Set on the second driver alone, so that the first part of the configuration still succeeds.
  Drivers[1].Fail = EFI_DEVICE_ERROR;
  const std::u16string &B = Drivers[1].Header;
  std::u16string Config = A + u"&OFFSET=0&WIDTH=1&VALUE=aa&" + B + u"&OFFSET=0&WIDTH=1&VALUE=bb";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Routing->RouteConfig(Routing, Config.data(), &Progress), EFI_DEVICE_ERROR);
  // The first part is its header plus 26 characters, and the '&' between the parts makes 27. The
  // driver then stops after its own header. The position is expected within the caller's whole
  // string, not within the driver's part.
  EXPECT_EQ(Progress, Config.data() + A.size() + 27 + B.size()); // where the driver stopped
  EXPECT_EQ(Drivers[0].Store[0], 0xaa); // the parts before it were delivered

  // The string starts with an element where a "GUID=" header belongs, so it is refused at its
  // first character.
  std::u16string Garbled = u"OFFSET=0&WIDTH=1";
  Extract(Garbled, S, At);
  EXPECT_EQ(S, EFI_INVALID_PARAMETER);
  EXPECT_EQ(At, 0u);
  EFI_STRING Results = nullptr;
  // Set to a valid pointer first, so that the null checked below comes from the call.
  Progress = Config.data();
  EXPECT_EQ(Routing->ExtractConfig(Routing, nullptr, &Progress, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
}

TEST_F(RoutingTest, GetAltConfigPicksTheConfigurationAsked) {
  Bytes PathA = VendorPath(1), PathB = VendorPath(2);
  std::u16string A = HeaderFor(PathA), B = HeaderFor(PathB);
  // Path A has current settings (01) and alternatives 0000 (02) and 0001 (03); path B has current
  // settings (04) and alternative 0001 (05). Each value occurs once, so the result shows which
  // part was picked.
  std::u16string Resp =
      A + u"&OFFSET=0&WIDTH=1&VALUE=01&" + A + u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02&" + A +
      u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=03&" + B + u"&OFFSET=0&WIDTH=1&VALUE=04&" + B +
      u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=05";
  // "Ab" is what NAME=00410062 spells, 0041 for 'A' and 0062 for 'b'. "Ac" differs in its last
  // character and must match nothing.
  std::u16string Name = u"Ab", Other = u"Ac";
  auto *DpA = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathA.data());
  auto *DpB = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathB.data());
  // Ids are passed by pointer, which keeps id 0 apart from no id at all.
  const UINT16 Zero = 0, One = 1;
  struct Case {
    const char *What;
    const EFI_GUID *Guid;
    CHAR16 *Name;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    const UINT16 *Id;
    std::u16string Expected; // empty: not found
  };
  // A null field does not filter. The expected results have the header and the elements but no
  // ALTCFG field, so the configuration picked can be used as an ordinary one.
  const std::vector<Case> Cases = {
      {"every field given", &kVarGuid, Name.data(), DpB, &One, B + u"&OFFSET=0&WIDTH=1&VALUE=05"},
      {"no filters: the first alternative of that id", nullptr, nullptr, nullptr, &One,
       A + u"&OFFSET=0&WIDTH=1&VALUE=03"},
      {"no id: the current settings", nullptr, nullptr, DpA, nullptr,
       A + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {"the default id", &kVarGuid, nullptr, DpA, &Zero, A + u"&OFFSET=0&WIDTH=1&VALUE=02"},
      {"an id the path lacks", nullptr, nullptr, DpB, &Zero, u""},
      {"another name", nullptr, Other.data(), nullptr, nullptr, u""},
  };
  for (const Case &C : Cases) {
    EFI_STRING Out = nullptr;
    EFI_STATUS S = Routing->GetAltConfig(Routing, Resp.data(), C.Guid, C.Name, C.Path, C.Id, &Out);
    // A case without a match returns no string, so there is nothing to compare or free.
    if (C.Expected.empty()) {
      EXPECT_EQ(S, EFI_NOT_FOUND) << C.What;
      continue;
    }
    ASSERT_EQ(S, EFI_SUCCESS) << C.What;
    EXPECT_EQ(std::u16string(Out), C.Expected) << C.What;
    Bs.FreePool(Out);
  }
}

} // namespace
} // namespace hiitest
