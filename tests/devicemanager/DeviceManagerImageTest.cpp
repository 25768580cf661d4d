// The device manager in the setup application, both image forms, in the hosted platform with
// the form renderer on the scripted console: the fixture driver publishes platform-setup
// formsets on plain, network-interface, VLAN and PCI-controller handles, key scripts open the
// device manager from the front page and walk its pages, and the screen grids show what each
// page lists.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFixturesVariable = "DeviceManagerFixtures-5b3c9e21-7a4d-4f60-8e15-2c6d7a8b9f01";

// The text rows of every screen dump of a screen file, in order.
std::vector<std::vector<std::string>> ScreenDumps(const std::string &File) {
  std::vector<std::vector<std::string>> Dumps;
  bool InText = false;
  size_t Start = 0;
  while (Start < File.size()) {
    size_t End = File.find('\n', Start);
    std::string Line = File.substr(Start, End == std::string::npos ? End : End - Start);
    Start = End == std::string::npos ? File.size() : End + 1;
    if (Line.rfind("== screen", 0) == 0) {
      Dumps.emplace_back();
      InText = true;
    } else if (Line.rfind("== attributes", 0) == 0) {
      InText = false;
    } else if (InText) {
      Dumps.back().push_back(Line);
    }
  }
  return Dumps;
}

// The rows of Dump holding Text.
size_t CountRows(const std::vector<std::string> &Dump, const std::string &Text) {
  size_t N = 0;
  for (const std::string &Row : Dump) {
    N += Row.find(Text) != std::string::npos;
  }
  return N;
}

std::string Joined(const std::vector<std::string> &Dump) {
  std::string Out;
  for (const std::string &Row : Dump) {
    Out += Row + "\n";
  }
  return Out;
}

// Keys that open the device manager from the front page (its goto is below the language), press
// Keys there and leave the front page by Continue (up from the goto, past the language and Reset,
// whatever other gotos follow).
std::string InDeviceManager(const std::string &Keys) {
  return "Down Enter " + Keys + " Up Up Up Enter";
}

struct SetupRun {
  harness::ProcessResult Process;
  std::vector<std::vector<std::string>> Screens;
};

// Starts setup after the form renderer and the fixture driver publishing Fixtures, pressing
// Keys on its front page (a "screen" item dumps the screen).
SetupRun RunSetup(const std::string &Setup, const std::string &Fixtures, const std::string &Keys) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "keys", Keys + "\n");
  harness::WriteFile(Dir / kFixturesVariable, std::string("\x07\0\0\0", 4) + Fixtures);
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--keys",
                                   Dir / "keys",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Dir.Path(),
                                   "--driver",
                                   harness::SameForm(Setup, "formrender"),
                                   "--driver",
                                   harness::SameForm(Setup, "devicemanagerfixtures"),
                                   Setup};
  SetupRun R;
  R.Process = harness::RunProcess(Argv, "", 90);
  R.Screens = ScreenDumps(harness::ReadFile(Dir / "screen"));
  return R;
}

TEST(DeviceManager, TheFrontPageOffersItOnce) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    SetupRun R = RunSetup(Setup, "plain net", "Down screen Up Up Up Enter");
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 1u);
    EXPECT_EQ(CountRows(R.Screens[0], "► Device Manager"), 1u) << Joined(R.Screens[0]);
    EXPECT_EQ(CountRows(R.Screens[0], "This selection will"), 1u) << Joined(R.Screens[0]);
    EXPECT_EQ(CountRows(R.Screens[0], "Widget Settings"), 0u) << Joined(R.Screens[0]);
  }
}

TEST(DeviceManager, FirstPageListsPlainFormsAndGathersNetworkOnes) {
  struct Case {
    const char *Fixtures;
    std::vector<std::string> Shown;
    std::vector<std::string> NotShown;
    size_t ListLines; // "Network Device List" rows (the goto)
  } Cases[] = {
      {"plain",
       {"Device Manager", "Devices List", "Widget Settings", "Press ESC to exit."},
       {"IPv4", "HTTP"},
       0},
      {"plain net", {"Widget Settings"}, {"IPv4", "HTTP Boot"}, 1},
      {"net vlan pci", {}, {"IPv4", "VLAN Interface", "Adapter Port"}, 1},
      // Only the class GUIDs inside the opcode count: the first holds the platform-setup class
      // in its one slot, the second claims a second class that lies past its end.
      {"short", {"Short Class List"}, {"Overclaimed"}, 0},
      // Its driver takes the controller on only once the device manager's handle is there.
      {"late", {"Connected Widget Settings"}, {}, 0},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Setup + " " + C.Fixtures);
      SetupRun R = RunSetup(Setup, C.Fixtures, InDeviceManager("screen Esc"));
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      ASSERT_GE(R.Screens.size(), 1u);
      const std::vector<std::string> &Page = R.Screens[0];
      for (const std::string &Text : C.Shown) {
        EXPECT_EQ(CountRows(Page, Text), 1u) << Text << "\n" << Joined(Page);
      }
      for (const std::string &Text : C.NotShown) {
        EXPECT_EQ(CountRows(Page, Text), 0u) << Text << "\n" << Joined(Page);
      }
      EXPECT_EQ(CountRows(Page, "Network Device List"), C.ListLines) << Joined(Page);
    }
  }
}

// The rows of Dump naming a MAC.
std::vector<std::string> MacRows(const std::vector<std::string> &Dump) {
  std::vector<std::string> Rows;
  for (const std::string &Row : Dump) {
    size_t At = Row.find("MAC:");
    if (At != std::string::npos && Row.find("Network Device MAC:") == std::string::npos) {
      Rows.push_back(Row.substr(At, Row.find(' ', At) - At));
    }
  }
  return Rows;
}

TEST(DeviceManager, TwoFormsOfOneInterfaceShareOneMacLineAndItsPage) {
  // First page: the plain form, then the list; on the MAC page IPv4 first, then HTTP boot. The
  // way back ends on the list's goto, one below the plain form's.
  const std::string Keys = "Down Enter screen Enter screen Enter screen Esc Down Enter screen "
                           "Esc Esc Esc Enter screen Esc Up Enter screen Esc Esc";
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    SetupRun R = RunSetup(Setup, "plain net", InDeviceManager(Keys));
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 6u);
    const auto &List = R.Screens[0], &Page = R.Screens[1], &Ipv4 = R.Screens[2],
               &Http = R.Screens[3], &ListAgain = R.Screens[4], &Plain = R.Screens[5];
    EXPECT_EQ(MacRows(List), std::vector<std::string>{"MAC:52:54:00:12:34:56"}) << Joined(List);
    EXPECT_EQ(CountRows(Page, "Network Device MAC:52:54:00:12:34:56"), 1u) << Joined(Page);
    EXPECT_EQ(CountRows(Page, "IPv4 Network Configuration"), 1u) << Joined(Page);
    EXPECT_EQ(CountRows(Page, "HTTP Boot Configuration"), 1u) << Joined(Page);
    EXPECT_EQ(CountRows(Page, "Widget Settings"), 0u) << Joined(Page);
    // Each goto opens its own formset, found by the path of its driver handle.
    EXPECT_EQ(CountRows(Ipv4, "IPv4 fixture page"), 1u) << Joined(Ipv4);
    EXPECT_EQ(CountRows(Http, "HTTP boot fixture page"), 1u) << Joined(Http);
    EXPECT_EQ(MacRows(ListAgain), MacRows(List)) << Joined(ListAgain);
    EXPECT_EQ(CountRows(Plain, "Widget settings page"), 1u) << Joined(Plain);
  }
}

TEST(DeviceManager, EveryMacAndVlanOfTheInterfacesGetsOneLine) {
  struct Case {
    const char *Fixtures;
    std::string Keys; // from the list: open one MAC page
    std::vector<std::string> Macs;
    std::string PageTitle;
    std::vector<std::string> PageForms;
  } Cases[] = {
      {"vlan",
       "Down Enter",
       {"MAC:52:54:00:12:34:56\\0005", "MAC:52:54:00:12:34:56\\0064"},
       "Network Device MAC:52:54:00:12:34:56\\0064",
       {"VLAN Interface Settings"}},
      // The adapter's form sits on the PCI controller; its child holds the MAC.
      {"net vlan pci",
       "Down Down Down Enter",
       {"MAC:52:54:00:12:34:56", "MAC:52:54:00:12:34:56\\0005", "MAC:52:54:00:12:34:56\\0064",
        "MAC:52:54:00:AB:CD:EF"},
       "Network Device MAC:52:54:00:AB:CD:EF",
       {"Adapter Port Settings"}},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Setup + " " + C.Fixtures);
      // The list, then the list opened again, then a MAC page and the form it offers.
      SetupRun R = RunSetup(Setup, C.Fixtures,
                            InDeviceManager("Enter screen Esc Enter screen " + C.Keys +
                                            " screen Enter screen Esc Esc Esc Esc"));
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      ASSERT_GE(R.Screens.size(), 4u);
      EXPECT_EQ(MacRows(R.Screens[0]), C.Macs) << Joined(R.Screens[0]);
      EXPECT_EQ(MacRows(R.Screens[1]), C.Macs) << Joined(R.Screens[1]);
      const auto &Page = R.Screens[2];
      EXPECT_EQ(CountRows(Page, C.PageTitle), 1u) << Joined(Page);
      for (const std::string &Form : C.PageForms) {
        EXPECT_EQ(CountRows(Page, Form), 1u) << Form << "\n" << Joined(Page);
      }
      EXPECT_EQ(CountRows(Page, "IPv4"), 0u) << Joined(Page);
      EXPECT_EQ(CountRows(R.Screens[3], "fixture page"), 1u) << Joined(R.Screens[3]);
    }
  }
}

} // namespace
