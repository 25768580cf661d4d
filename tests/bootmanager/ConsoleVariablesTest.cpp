// Console variables through the test application, in both image forms: each edit and each
// connection read back from the variable folder by libefivar's device path formatter, an
// instance that cannot be connected dropped while a USB short form stays, a display output that
// appears only after its controller is connected recursively, and the system table's consoles
// repaired with a CRC that zlib agrees with.
#include "tests/bootmanager/BootManagerFixture.h"

#include <gtest/gtest.h>

namespace {

using bootmanagertest::Has;
using bootmanagertest::RunApp;

const std::string kScript = std::string(FW_SOURCE_DIR) + "/tests/bootmanager/devicepaths.py";
const std::string kConsole = "VenHw(6c3e1a52-9b7d-4f20-8e41-2d5a7c901b36)";
// The platform's own console, which the platform writes into a missing "ConIn", "ConOut" and
// "ErrOut" at every start.
const std::string kPlatformConsole = "VenHw(a4c5da46-bfe4-4331-90f3-e1e19a16bd88)";
const std::string kDisplayOutput =
    "VenHw(1f4b8d27-3e6a-4c95-b172-5e0d9a43c861)/Ctrl(0x0)/AcpiAdr(0x80010100)";

// The variable as libefivar renders it; "absent" when the variable does not exist.
std::string Rendered(const bcfgtest::VariableStore &Vars, const std::string &Name) {
  if (!Vars.Has(Name)) {
    return "absent";
  }
  auto R = bcfgtest::Tool({"python3", kScript, "render", Vars.FileOf(Name)});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out.substr(0, R.Out.find('\n'));
}

// Commands that take the platform's own console out of the three variables, so that a test sees
// only the instances it adds (a variable emptied this way stays absent until the next start).
std::vector<std::string> WithoutPlatformConsole(std::vector<std::string> Commands) {
  std::vector<std::string> All;
  for (const char *Type : {"0", "1", "2"}) {
    All.insert(All.end(), {"conedit", Type, "-", kPlatformConsole});
  }
  All.insert(All.end(), Commands.begin(), Commands.end());
  return All;
}

// The variable's four attribute bytes as a number.
unsigned Attributes(const bcfgtest::VariableStore &Vars, const std::string &Name) {
  std::string File = harness::ReadFile(Vars.FileOf(Name));
  return File.size() < 4 ? 0 : unsigned(static_cast<unsigned char>(File[0]));
}

std::string After(const std::string &Text, const std::string &Key) {
  size_t At = Text.find(Key);
  return At == std::string::npos
             ? ""
             : Text.substr(At + Key.size(), Text.find('\n', At) - At - Key.size());
}

TEST(BootManagerConsoles, EditsAddRemoveByPrefixAndDeleteTheEmptyVariable) {
  if (!bcfgtest::HaveTools({"python3"})) {
    GTEST_SKIP() << "python3 missing";
  }
  const std::string A = "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)";
  const std::string B = "PciRoot(0x0)/Pci(0x2,0x0)";
  struct Step {
    const char *Name;
    std::vector<std::string> Commands;
    const char *Status;
    std::string ConOut; // as libefivar renders it afterwards
  } Steps[] = {
      {"the first instance", WithoutPlatformConsole({"conedit", "1", A, "-"}), "conedit: Success",
       A},
      {"a new one goes last", {"conedit", "1", B, "-"}, "conedit: Success", A + "," + B},
      {"one already there keeps the order",
       {"conedit", "1", A, "-"},
       "conedit: Success",
       A + "," + B},
      {"removing and adding one instance leaves it last",
       {"conedit", "1", B, B},
       "conedit: Success",
       A + "," + B},
      {"nothing to add or remove", {"conedit", "1", "-", "-"}, "conedit: Unsupported", A + "," + B},
      {"a shorter prefix removes the stored instance",
       {"conedit", "1", "-", "PciRoot(0x0)/Pci(0x1,0x0)"},
       "conedit: Success",
       B},
      {"removing the only instance deletes the variable",
       {"conedit", "1", "-", B},
       "conedit: Success",
       "absent"},
      {"a console type above 5, after the platform wrote its own console again",
       {"conedit", "6", A, "-"},
       "conedit: Invalid Parameter",
       kPlatformConsole},
  };
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    for (const Step &S : Steps) {
      SCOPED_TRACE(S.Name);
      auto R = RunApp(App, Vars, S.Commands);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      EXPECT_TRUE(Has(R.Out, S.Status)) << R.Out;
      EXPECT_EQ(Rendered(Vars, "ConOut"), S.ConOut);
    }
    // The device lists are volatile (boot and runtime access only): never in the folder.
    auto R = RunApp(App, Vars, {"conedit", "4", A, "-", "conedit", "1", A, "-"});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "conedit: Success\nconedit: Success\n")) << R.Out;
    EXPECT_FALSE(Vars.Has("ConOutDev"));
    EXPECT_EQ(Attributes(Vars, "ConOut"), 7U);
  }
}

TEST(BootManagerConsoles, ConnectionDropsWhatCannotConnectAndRepairsTheSystemTable) {
  if (!bcfgtest::HaveTools({"python3"})) {
    GTEST_SKIP() << "python3 missing";
  }
  const std::string Missing = "PciRoot(0x0)/Pci(0x1f,0x7)";
  const std::string Usb = "UsbClass(0xffff,0xffff,0x3,0xff,0xff)";
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    auto R = RunApp(App, Vars, WithoutPlatformConsole({"conedit",    "1",
                                                       kConsole,     "-",
                                                       "conedit",    "1",
                                                       Missing,      "-",
                                                       "conedit",    "1",
                                                       Usb,          "-",
                                                       "conedit",    "0",
                                                       Missing,      "-",
                                                       "conedit",    "0",
                                                       kConsole,     "-",
                                                       "conedit",    "2",
                                                       kConsole,     "-",
                                                       "fakecon",    "dropconsoles",
                                                       "connectall", "systable"}));
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "consoles: Success\n")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "conout fakecon 1 conin fakecon 1 errout fakecon 1\n")) << R.Out;
    auto Crc = bcfgtest::Tool({"python3", kScript, "crc", After(R.Out, "systable ")});
    EXPECT_EQ(Crc.Out, "crc ok\n") << R.Out;
    // The PCI function does not exist: dropped. No USB host controller answers the short form,
    // which stays.
    EXPECT_EQ(Rendered(Vars, "ConOut"), kConsole + ",UsbHID(0xffff,0xffff,255,255)");
    EXPECT_EQ(Rendered(Vars, "ConIn"), kConsole);
    EXPECT_EQ(Rendered(Vars, "ErrOut"), kConsole);

    // Nothing connects: the unconnectable instance leaves, and a missing variable is refused.
    bcfgtest::VariableStore Lost;
    R = RunApp(
        App, Lost,
        WithoutPlatformConsole({"conedit", "1", Missing, "-", "connectcon", "0", "connectall"}));
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "connect 0: Unsupported\nconsoles: Device Error\n")) << R.Out;
    EXPECT_EQ(Rendered(Lost, "ConOut"), "absent");
  }
}

TEST(BootManagerConsoles, AMalformedConsoleVariableIsNeitherWalkedNorChanged) {
  struct Case {
    const char *Name;
    std::string Data;
  } Cases[] = {
      {"a node shorter than its header", std::string("\x01\x01\x00\x00", 4)},
      {"a node running past the end", std::string("\x01\x01\xff\x00", 4)},
      {"an instance end without the path's end", std::string("\x7f\x01\x04\x00", 4)},
  };
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      bcfgtest::VariableStore Vars;
      const std::string Stored = std::string("\x07\0\0\0", 4) + C.Data;
      harness::WriteFile(Vars.FileOf("ConOut"), Stored);
      auto R = RunApp(App, Vars,
                      {"conedit", "0", "-", kPlatformConsole, "conedit", "2", "-", kPlatformConsole,
                       "connectcon", "1", "connectall"});
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      EXPECT_TRUE(Has(R.Out, "connect 1: Unsupported\nconsoles: Device Error\n")) << R.Out;
      EXPECT_EQ(harness::ReadFile(Vars.FileOf("ConOut")), Stored);
    }
  }
}

TEST(BootManagerConsoles, ADisplayOutputAppearsOnceItsControllerConnectsRecursively) {
  if (!bcfgtest::HaveTools({"python3"})) {
    GTEST_SKIP() << "python3 missing";
  }
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    auto R = RunApp(
        App, Vars,
        WithoutPlatformConsole({"conedit", "1", kDisplayOutput, "-", "display", "present",
                                kDisplayOutput, "connectcon", "1", "present", kDisplayOutput}));
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "display: Success\npresent 0\n"
                           "display started for one output\ndisplay started for all outputs\n"
                           "connect 1: Success\npresent 1\n"))
        << R.Out;
    EXPECT_EQ(Rendered(Vars, "ConOut"), kDisplayOutput);
  }
}

} // namespace
