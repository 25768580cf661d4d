// The Driver1 commands on the shell image, in both image forms, over the test drivers of this
// folder: the bus driver (a controller with two children), the firmware volume driver that loads
// the device driver (which binds the first child) as a file of its volume, and in one test the
// hostile driver whose controllers are each other's child. Scripts run with "-exit"; the console
// transcript (the runner echoes every console write) is compared, and standard-format files are
// read back by parse and by Python's csv module.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Text with each CR LF made LF.
std::string WithLf(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    // A CR is dropped only when an LF follows it directly, so a lone CR or one at the end of the
    // text stays, and "\r\r\n" becomes "\r\n". The size check comes before Text[I + 1] is read.
    if (Text[I] != '\r' || I + 1 >= Text.size() || Text[I + 1] != '\n') {
      Out += Text[I];
    }
  }
  return Out;
}

// Splits at LF without keeping it. "a\n\nb\n" gives "a", "" and "b": blank lines count, but the
// final line end adds no empty element.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Out.push_back(Line);
  }
  return Out;
}

// The fields of one standard-format record line: Table,"a","b",...
std::vector<std::string> RecordFields(const std::string &Line) {
  std::vector<std::string> Fields;
  // Without a comma the whole line becomes the one field and the loop below does not run, which
  // lets callers sort out ordinary text by its field count.
  size_t Comma = Line.find(',');
  Fields.push_back(Line.substr(0, Comma));
  // Each round takes the next quoted text and then looks for a comma from its closing quote on, so
  // commas inside quotes do not split: T,"a,b","c" gives T, then a,b, then c. A field must hold no
  // quote itself, since the next quote ends it.
  for (size_t At = Comma; At != std::string::npos && At + 1 < Line.size();) {
    size_t Open = Line.find('"', At);
    // If no opening quote was found, Open + 1 wraps round to 0. The result is then not used,
    // because the check below looks at both positions.
    size_t Close = Line.find('"', Open + 1);
    if (Open == std::string::npos || Close == std::string::npos) {
      break;
    }
    Fields.push_back(Line.substr(Open + 1, Close - Open - 1));
    At = Line.find(',', Close);
  }
  return Fields;
}

// Most tests start the shell twice per image form: Discover learns the handle numbers, then the
// test puts them into its own script and its expected text. This relies on handles getting the
// same numbers in both runs, so the two runs have to start with the same drivers and variables.
// Volume lives as long as the test, so files written by one run are there for the next and can be
// read afterwards.
class Driver1Image : public ::testing::Test {
protected:
  struct Session {
    harness::ProcessResult Result;
    std::string Transcript; // from the script's first line on, LF line ends
    // Each command line as typed, with its output.
    std::vector<std::pair<std::string, std::string>> Steps;
    // The output of the Nth run (from 0) of the command line Line.
    std::string Output(const std::string &Line, size_t Nth = 0) const {
      for (const auto &Step : Steps) {
        // Nth is lowered only when the command matches, since the comparison comes first. With Nth
        // 1 the first match lowers it to 0 and the second match returns its output.
        if (Step.first == Line && Nth-- == 0) {
          return Step.second;
        }
      }
      // This text names the command, so a failed comparison shows that the script never reached
      // it.
      return "(not run: " + Line + ")";
    }
  };

  // Runs Script (lines without "fs0:") on Shell with the bus and volume drivers, and the
  // hostile driver when Loop is set.
  Session Run(const std::string &Shell, const std::string &Script, bool Loop = false,
              const std::string &Keys = "") {
    // The device driver is not given to the runner as a driver; its image lies on the volume for
    // the volume driver to load. It is written anew for each run so that its form follows that of
    // the shell.
    harness::WriteFile(Volume / "fvimage", harness::ReadFile(harness::SameForm(Shell, "drv1dev")));
    // The leading fs0: makes the volume current, so plain file names in the script mean files on
    // it. Its echo also marks where the transcript begins.
    harness::WriteFile(Volume / "t.nsh", "fs0:\n" + Script);
    harness::ScratchDir Scratch;
    harness::WriteFile(Scratch / "keys", Keys);
    mkdir((Scratch / "vars").c_str(), 0755);
    // The store is built from Variables in a fresh folder for each run, so a variable changed by
    // one run does not carry over to the next.
    for (const auto &Variable : Variables) {
      harness::WriteFile(Scratch / ("vars/" + Variable.first), Variable.second);
    }
    std::vector<std::string> Argv = {harness::RunnerPath(),
                                     "--clock",
                                     "virtual",
                                     "--keys",
                                     Scratch / "keys",
                                     "--screen",
                                     Scratch / "screen.txt",
                                     "--fs",
                                     Volume.Path(),
                                     "--vars",
                                     Scratch / "vars",
                                     "--driver",
                                     harness::SameForm(Shell, "drv1bus"),
                                     "--driver",
                                     harness::SameForm(Shell, "drv1fv")};
    // This has to be added before the shell's path, because what follows that path is the shell's
    // own command line.
    if (Loop) {
      Argv.insert(Argv.end(), {"--driver", harness::SameForm(Shell, "drv1loop")});
    }
    Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"});
    Session S;
    S.Result = harness::RunProcess(Argv, "", 90);
    std::string Out = WithLf(S.Result.Out);
    // Cuts everything up to and including the echoed first command; 5 is the length of "fs0:" with
    // its line end. If the script never started, the whole output is kept so that a failing check
    // can show it.
    size_t Start = Out.find("fs0:\n");
    S.Transcript = Start == std::string::npos ? Out : Out.substr(Start + 5);
    for (const std::string &Line : Lines(S.Transcript)) {
      // The prompt has 7 characters and rfind with position 0 tests for it at the line's start
      // alone. A prompt line opens a new step, and the lines up to the next prompt become its
      // output. Lines ahead of the first prompt belong to no step.
      if (Line.rfind("FS0:\\> ", 0) == 0) {
        S.Steps.emplace_back(Line.substr(7), "");
      } else if (!S.Steps.empty()) {
        // Each line gets its LF back, so a step's output ends in a line end even when the run
        // stopped in the middle of a line.
        S.Steps.back().second += Line + "\n";
      }
    }
    return S;
  }

  // Handle numbers (as the shell prints them, upper-case hexadecimal) of the test drivers'
  // handles, read from the listings' records of a first run.
  struct Numbers {
    std::string Controller, ChildOne, ChildTwo, BusDriver, DeviceDriver, ConfigAccess, BareAccess;
  };
  // Finds handles by the names and tables they are listed under, so no test has to fix a number.
  // The listings run with no further options, and the numbers fit later runs of the same shell
  // image with the same drivers.
  Numbers Discover(const std::string &Shell) {
    Session S = Run(Shell, "devices -sfo\ndrivers -sfo\ndrvcfg\n");
    Numbers N;
    std::smatch Access;
    // The bus driver's two configuration-access handles, the one with a package list first.
    if (std::regex_search(S.Transcript, Access,
                          std::regex("\nHandle\\[([0-9A-F]+)\\] +HII Config Access\n"
                                     "Handle\\[([0-9A-F]+)\\] +HII Config Access\n"))) {
      N.ConfigAccess = Access[1];
      N.BareAccess = Access[2];
    }
    for (const std::string &Line : Lines(S.Transcript)) {
      std::vector<std::string> F = RecordFields(Line);
      // The name is the ninth field when the table name counts as the first. Shorter lines, such
      // as prompts and the ShellCommand record, are passed over.
      if (F.size() < 9) {
        continue;
      }
      // The records print a number without leading zeros, while the other listings use at least
      // two digits: "A" becomes "0A" and "1F" stays. Tests can then paste the number straight into
      // expected text.
      std::string Number = F[1].size() < 2 ? "0" + F[1] : F[1];
      const std::string &Name = F[8];
      // The table is compared along with the name, so a device and a driver cannot be taken for
      // each other.
      if (F[0] == "DevicesInfo" && Name == "Test bus controller") {
        N.Controller = Number;
      } else if (F[0] == "DevicesInfo" && Name == "Test child one") {
        N.ChildOne = Number;
      } else if (F[0] == "DevicesInfo" && Name == "Test child two") {
        N.ChildTwo = Number;
      } else if (F[0] == "DriversInfo" && Name == "Driver1 test bus driver") {
        N.BusDriver = Number;
      } else if (F[0] == "DriversInfo" &&
                 Name == "Driver1 test device driver for the first child") {
        N.DeviceDriver = Number;
      }
    }
    // An EXPECT is used since the fatal ASSERT macros need a function that returns void. With a
    // number left empty the test is marked as failed and still runs on.
    EXPECT_FALSE(N.Controller.empty() || N.ChildOne.empty() || N.ChildTwo.empty() ||
                 N.BusDriver.empty() || N.DeviceDriver.empty() || N.ConfigAccess.empty() ||
                 N.BareAccess.empty())
        << S.Transcript;
    return N;
  }

  // The result keeps the dot. The path must contain one, as substr throws when rfind finds
  // nothing.
  static std::string Ext(const std::string &Shell) { return Shell.substr(Shell.rfind('.')); }

  harness::ScratchDir Volume;
  // Variable files the store starts with: name, then 4 bytes of attributes and the data.
  std::vector<std::pair<std::string, std::string>> Variables;
};

// Right-aligned like "%4x" and "%2x" of the listings.
std::string Pad(const std::string &Number, size_t Width) {
  // Leading zeros go first, but one digit is always left, so "0A" at width 4 gives three spaces
  // and "A", and "00" at width 2 gives " 0". A number wider than the column is returned whole; the
  // comparison keeps the unsigned subtraction from wrapping.
  std::string N = Number;
  while (N.size() > 1 && N[0] == '0') {
    N.erase(0, 1);
  }
  return std::string(Width > N.size() ? Width - N.size() : 0, ' ') + N;
}

TEST_F(Driver1Image, ListingsShowTypesCountsNamesInBothLanguagesAndTheTree) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // Both languages and both tree forms run in one session, so all the listings describe the same
    // state of the handles.
    Session S = Run(Shell, "devices\ndevices -l fr-FR\ndrivers\ndrivers -l fr-FR\ndevtree\n"
                           "devtree -d " +
                               N.Controller + "\ndevtree " + N.ChildTwo + "\necho %profiles%\n");
    // A run that timed out has a cut transcript. The fatal check ends the whole test here, before
    // its partial output causes a row of misleading failures.
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string Devices = S.Output("devices");
    // The header, then one row per named device with relations.
    EXPECT_EQ(Devices.substr(0, Devices.find("Device Name") + 12),
              "     T   D\n     Y C I\n     P F A\nCTRL E G G #P #D #C  Device Name\n");
    // Read with the header: a root with configuration and diagnostics, no parent, one driver and
    // two children. Pad is needed since this column is right-aligned without leading zeros.
    EXPECT_NE(Devices.find(Pad(N.Controller, 4) + " R X X  0  1   2 Test bus controller\n"),
              std::string::npos)
        << Devices;
    // The first child has one parent and one driver. That driver installs a configuration protocol
    // but no diagnostics protocol, hence the X and the dash.
    EXPECT_NE(Devices.find(Pad(N.ChildOne, 4) + " D X -  1  1   0 Test child one\n"),
              std::string::npos)
        << Devices;
    // The device driver turns down a child whose index is not 1, so this one has no driver and
    // neither mark.
    EXPECT_NE(Devices.find(Pad(N.ChildTwo, 4) + " D - -  1  0   0 Test child two\n"),
              std::string::npos)
        << Devices;
    const std::string French = S.Output("devices -l fr-FR");
    EXPECT_NE(French.find(" R X X  0  1   2 Controleur de bus de test\n"), std::string::npos);
    EXPECT_NE(French.find(" D X -  1  1   0 Enfant de test un\n"), std::string::npos);

    const std::string Drivers = S.Output("drivers");
    EXPECT_NE(Drivers.find("V  VERSION  E G G #D #C DRIVER NAME                         IMAGE "
                           "NAME\n== ======== = = = == == ==================================="
                           " ==========\n"),
              std::string::npos)
        << Drivers;
    // The bus driver's image is named by its file; the device driver's by its volume, its
    // name cut to the column.
    EXPECT_NE(Drivers.find(Pad(N.BusDriver, 2) + " 00000021 B X X  1  2 Driver1 test bus driver" +
                           std::string(13, ' ') + "drv1bus" + Ext(Shell) + "\n"),
              std::string::npos)
        << Drivers;
    // The name column holds 35 characters. The cut name ends in the space after "the", and the
    // column gap adds another, which is why two spaces stand before the image name. A driver
    // without children shows a dash here instead of 0.
    EXPECT_NE(Drivers.find(Pad(N.DeviceDriver, 2) +
                           " 00000010 D X -  1  - Driver1 test device driver for the  "
                           "Driver1DeviceImage\n"),
              std::string::npos)
        << Drivers;
    // The platform's disk drivers manage nothing here.
    EXPECT_TRUE(std::regex_search(Drivers, std::regex(R"(\n.. [0-9A-F]{8} \? - -  -  - )")))
        << Drivers;
    const std::string FrenchDrivers = S.Output("drivers -l fr-FR");
    // The French name has 29 characters, so 6 spaces of padding and the column gap give the 7
    // spaces before the image name.
    EXPECT_NE(FrenchDrivers.find(" B X X  1  2 Pilote de bus de test Driver1       drv1bus"),
              std::string::npos)
        << FrenchDrivers;
    // A driver without the language keeps its first one.
    EXPECT_NE(FrenchDrivers.find(" D X -  1  - Driver1 test device driver for the  "),
              std::string::npos);

    // The tree prints the number in brackets as Discover gives it, with its leading zero, so Pad
    // is not used. Each level is indented by two more spaces.
    const std::string Tree = " Ctrl[" + N.Controller + "] Test bus controller\n   Ctrl[" +
                             N.ChildOne + "] Test child one\n   Ctrl[" + N.ChildTwo +
                             "] Test child two\n";
    // The full tree also shows handles of the platform, so the expected part is searched for. The
    // calls below name a root, and there the whole output is compared.
    EXPECT_NE(S.Output("devtree").find(Tree), std::string::npos) << S.Output("devtree");
    EXPECT_EQ(S.Output("devtree -d " + N.Controller),
              " Ctrl[" + N.Controller + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)\n   Ctrl[" +
                  N.ChildOne + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)/Ctrl(0x1)\n   Ctrl[" +
                  N.ChildTwo + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)/Ctrl(0x2)\n");
    EXPECT_EQ(S.Output("devtree " + N.ChildTwo), " Ctrl[" + N.ChildTwo + "] Test child two\n");
    EXPECT_NE(S.Output("echo %profiles%").find("Driver1"), std::string::npos);
  }
}

TEST_F(Driver1Image, DhShowsTheDriverModelOfControllersChildrenAndDrivers) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // The four dumps cover the three roles a handle can have here: a controller with children, a
    // child with a parent, and two drivers.
    Session S = Run(Shell, "dh -d " + N.Controller + "\ndh -d " + N.ChildOne + "\ndh -d " +
                               N.BusDriver + "\ndh -d " + N.DeviceDriver + "\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string Path = "VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)";
    const std::string Controller = S.Output("dh -d " + N.Controller);
    // Everything after the first line is compared whole, so an added, lost or moved section fails.
    // The first line is checked on its own further down.
    EXPECT_EQ(Controller.substr(Controller.find('\n') + 1),
              "   Controller Name    : Test bus controller\n"
              "   Device Path        : " +
                  Path +
                  "\n"
                  "   Controller Type    : ROOT\n"
                  "   Configuration      : NO\n"
                  "   Diagnostics        : NO\n"
                  "   Managed by         : \n"
                  "     Drv[" +
                  N.BusDriver +
                  "]          : Driver1 test bus driver\n"
                  "   Parent Controllers : <None>\n"
                  "   Child Controllers  : \n"
                  "     Child[" +
                  N.ChildOne + "]        : Test child one\n     Child[" + N.ChildTwo +
                  "]        : Test child two\n");
    // The protocol line: names, and the path's dump cut to its last characters.
    EXPECT_EQ(Controller.substr(0, Controller.find('\n')),
              N.Controller + ": DevicePath(..8c4d-4b7a-9e21-530d7a64c101)) "
                             "6E1F2A30-8C4D-4B7A-9E21-530D7A64C101 ");
    const std::string Child = S.Output("dh -d " + N.ChildOne);
    EXPECT_NE(Child.find("   Controller Type    : DEVICE\n"), std::string::npos) << Child;
    EXPECT_NE(Child.find("     Drv[" + N.DeviceDriver +
                         "]          : Driver1 test device driver for the first child\n"),
              std::string::npos)
        << Child;
    // The parent link is the reverse of the child list checked above, and the line after it shows
    // that this child has no children of its own.
    EXPECT_NE(Child.find("   Parent Controllers : \n     Parent[" + N.Controller +
                         "]       : Test bus controller\n   Child Controllers  : <None>\n"),
              std::string::npos)
        << Child;
    const std::string Bus = S.Output("dh -d " + N.BusDriver);
    // For a bus driver the children stand below the controller they came from, indented two spaces
    // further than the controller itself.
    EXPECT_NE(Bus.find("   Driver Name [" + N.BusDriver +
                       "]   : Driver1 test bus driver\n"
                       "   Driver Image Name  : drv1bus" +
                       Ext(Shell) +
                       "\n"
                       "   Driver Version     : 00000021\n"
                       "   Driver Type        : Bus\n"
                       "   Configuration      : YES\n"
                       "   Diagnostics        : YES\n"
                       "   Managing           : \n"
                       "     Ctrl[" +
                       N.Controller + "]         : Test bus controller\n       Child[" +
                       N.ChildOne + "]      : Test child one\n       Child[" + N.ChildTwo +
                       "]      : Test child two\n"),
              std::string::npos)
        << Bus;
    const std::string Device = S.Output("dh -d " + N.DeviceDriver);
    // The image's file path has just a volume file node, so the node's text takes the place of a
    // file name.
    EXPECT_NE(Device.find("   Driver Image Name  : FvFile(6e1f2a35-8c4d-4b7a-9e21-530d7a64c106)\n"),
              std::string::npos)
        << Device;
    // Configuration is YES through the older protocol alone, which is the one the device driver
    // installs, and Diagnostics is NO because it installs none.
    EXPECT_NE(Device.find("   Driver Type        : Device\n   Configuration      : YES\n"
                          "   Diagnostics        : NO\n   Managing           : \n     Ctrl[" +
                          N.ChildOne + "]         : Test child one\n"),
              std::string::npos)
        << Device;
    // The loaded image of a volume file is named by its section.
    EXPECT_NE(Device.find("LoadedImage(Driver1DeviceImage)"), std::string::npos) << Device;
  }
}

// Python's csv module reads the record files back (UCS-2 with its byte-order mark, or ASCII):
// per row the table name, the number of fields and the fields joined by "|".
constexpr char kCsvReader[] = R"(import csv, io, sys
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    text = data.decode('utf-16' if data[:2] == b'\xff\xfe' else 'ascii')
    for row in csv.reader(io.StringIO(text, newline='')):
        print('|'.join([str(len(row))] + row))
)";

TEST_F(Driver1Image, StandardFormatRecordsReadBackByParseAndByCsv) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // Parse counts fields from 1 with the table name as the first, so 9 is the name in both
    // tables, 10 is the image path of a driver, and 2 is the command in a ShellCommand record. The
    // redirected files stay on the volume for the csv check below.
    Session S = Run(Shell, "devices -sfo > dev.txt\ndrivers -sfo > drv.txt\n"
                           "parse dev.txt DevicesInfo 9\nparse drv.txt DriversInfo 9\n"
                           "drivers -sfo | parse DriversInfo 10\nparse dev.txt ShellCommand 2\n"
                           "dh -sfo -p DriverBinding\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string DeviceNames = S.Output("parse dev.txt DevicesInfo 9");
    EXPECT_NE(DeviceNames.find("Test bus controller\nTest child one\nTest child two\n"),
              std::string::npos)
        << DeviceNames;
    // The record keeps the whole name the table cuts.
    const std::string DriverNames = S.Output("parse drv.txt DriversInfo 9");
    EXPECT_NE(DriverNames.find("Driver1 test bus driver\n"
                               "Driver1 test device driver for the first child\n"),
              std::string::npos)
        << DriverNames;
    // This reads the records through a pipe and not from a file, so both ways into parse are
    // covered. The path is the volume's device path followed by the file's node.
    const std::string ImagePaths = S.Output("drivers -sfo | parse DriversInfo 10");
    EXPECT_NE(ImagePaths.find("VenHw(6e1f2a34-8c4d-4b7a-9e21-530d7a64c105)/"
                              "FvFile(6e1f2a35-8c4d-4b7a-9e21-530d7a64c106)\n"),
              std::string::npos)
        << ImagePaths;
    // The record holds the bare command name, without the -sfo it was run with.
    EXPECT_EQ(S.Output("parse dev.txt ShellCommand 2"), "devices\n");
    // HandlesInfo lines with the names parted and ended by ";".
    EXPECT_NE(S.Output("dh -sfo -p DriverBinding")
                  .find("HandlesInfo, DriverName, ControllerName, " + N.BusDriver +
                        ", DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName2;"
                        "ComponentName;DriverDiagnostics2;DriverDiagnostics;DriverConfiguration2;"
                        "DriverConfiguration;\n"),
              std::string::npos)
        << S.Output("dh -sfo -p DriverBinding");

    harness::WriteFile(Volume / "csvread.py", kCsvReader);
    // Python reads the files after the shell has ended, as a second reader that shares no code
    // with parse. Its output begins each row with the number of fields, so a field split or joined
    // by wrong quoting shows up.
    harness::ProcessResult Csv = harness::RunProcess(
        {"/usr/bin/python3", Volume / "csvread.py", Volume / "dev.txt", Volume / "drv.txt"}, "",
        30);
    // A file in neither of the two encodings makes the script fail. The rows would then be
    // incomplete, so the test ends and shows Python's error text.
    ASSERT_EQ(Csv.Exit, 0) << Csv.Err;
    std::vector<std::string> Rows = Lines(Csv.Out);
    // Compares whole rows in any position, so the extra devices and drivers of the platform do not
    // matter.
    auto Has = [&](const std::string &Row) {
      return std::find(Rows.begin(), Rows.end(), Row) != Rows.end();
    };
    // Takes off again the zero that Discover put in front, because the records print "A" and not
    // "0A".
    auto Hex = [](const std::string &Number) {
      std::string H = Number;
      while (H.size() > 1 && H[0] == '0') {
        H.erase(0, 1);
      }
      return H;
    };
    EXPECT_TRUE(Has("2|ShellCommand|devices")) << Csv.Out;
    EXPECT_TRUE(Has("2|ShellCommand|drivers")) << Csv.Out;
    // The record has 9 fields with the table name. Where the table view shows X or a dash, the
    // record shows Y or N.
    EXPECT_TRUE(Has("9|DevicesInfo|" + Hex(N.Controller) + "|R|Y|Y|0|1|2|Test bus controller"))
        << Csv.Out;
    EXPECT_TRUE(Has("9|DevicesInfo|" + Hex(N.ChildOne) + "|D|Y|N|1|1|0|Test child one")) << Csv.Out;
    // The bus driver's tenth field is empty, so the joined row ends in a bar. The version is
    // printed as 21, without the zeros that the table view adds.
    EXPECT_TRUE(
        Has("10|DriversInfo|" + Hex(N.BusDriver) + "|21|B|Y|Y|1|2|Driver1 test bus driver|"))
        << Csv.Out;
    // The count of children is 0 in the record, where the table view prints a dash, and the name
    // is not cut.
    EXPECT_TRUE(Has("10|DriversInfo|" + Hex(N.DeviceDriver) +
                    "|10|D|Y|N|1|0|Driver1 test device driver for the first child|"
                    "VenHw(6e1f2a34-8c4d-4b7a-9e21-530d7a64c105)/"
                    "FvFile(6e1f2a35-8c4d-4b7a-9e21-530d7a64c106)"))
        << Csv.Out;
  }
}

TEST_F(Driver1Image, ConnectBringsBackTheChildrenThatDisconnectRemoved) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    const std::string &C = N.Controller;
    // The same devtree command runs three times: after the disconnect, after connect -r and after
    // connecting by driver. The checks tell these apart by the index given to Output, so an added
    // command may shift the indexes.
    Session S = Run(Shell, "disconnect " + C + "\ndevtree " + C + "\nconnect -r\ndevtree " + C +
                               "\ndevices\ndisconnect " + C + "\nconnect " + N.BusDriver +
                               "\ndevtree " + C + "\nconnect " + C + " " + N.BusDriver +
                               "\nconnect " + C + "\necho %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // The three numbers are controller, driver and child; 00 stands for one that was not given.
    EXPECT_EQ(S.Output("disconnect " + C), "Disconnect - (" + C + ",00,00) Result Success.\n");
    // Without its driver the controller is named by its path and has no children.
    EXPECT_EQ(S.Output("devtree " + C),
              " Ctrl[" + C + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)\n");
    // Searched for and not compared whole, since connect -r may report other handles as well.
    EXPECT_NE(S.Output("connect -r").find("Connect - Handle [" + C + "] Result Success.\n"),
              std::string::npos)
        << S.Output("connect -r");
    // The children come back with new numbers, the first one bound by the device driver again.
    std::regex Rebuilt(" Ctrl\\[" + C +
                       "\\] Test bus controller\n   Ctrl\\[[0-9A-F]{2}\\] Test child one\n"
                       "   Ctrl\\[[0-9A-F]{2}\\] Test child two\n");
    // The number of the controller is fixed, as its handle stays, but the children are new
    // handles. Their numbers cannot be taken from Discover, so any two hexadecimal digits are
    // accepted.
    EXPECT_TRUE(std::regex_search(S.Output("devtree " + C, 1), Rebuilt))
        << S.Output("devtree " + C, 1);
    EXPECT_TRUE(
        std::regex_search(S.Output("devices"), std::regex(" D X -  1  1   0 Test child one\n")))
        << S.Output("devices");
    // A driver alone connects to every controller it supports.
    EXPECT_EQ(S.Output("connect " + N.BusDriver), "Connect - Handle [" + C + "] Result Success.\n");
    EXPECT_TRUE(std::regex_search(S.Output("devtree " + C, 2), Rebuilt))
        << S.Output("devtree " + C, 2);
    // Both handles given: the result is shown even when nothing more could start.
    EXPECT_EQ(S.Output("connect " + C + " " + N.BusDriver),
              "Connect - Handle [" + C +
                  "] Result Not Found.\nConnect No drivers could be "
                  "connected.\n");
    // This status belongs to the last connect, which names the controller alone. It is already
    // managed by then, so nothing more starts and the command reports an error.
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x7\n");
  }
}

TEST_F(Driver1Image, DhFindsProtocolsByNameAndGuidText) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // Three commands are followed by an echo of their status: an unknown name, a flag without its
    // value, and the decoding of a GUID that has no name.
    Session S = Run(Shell, "dh -p driverbinding\n"
                           "dh -p 6e1f2a31-8c4d-4b7a-9e21-530d7a64c102\n"
                           "dh -p NoSuchProtocol\necho %lasterror%\ndh -p 6e1f\n"
                           "dh -p\necho %lasterror%\n"
                           "dh decode -p BlockIO\n"
                           "dh decode -p 6E1F2A31-8C4D-4B7A-9E21-530D7A64C102\necho %lasterror%\n"
                           "dh 0x" +
                               N.ChildTwo + "\ndh " + N.ChildTwo + " -p BlockIO\ndh 7777\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string ByName = S.Output("dh -p driverbinding");
    // The name was typed in lower case and comes back as 'DriverBinding', so the lookup ignores
    // case and the header prints the known spelling.
    EXPECT_EQ(ByName.substr(0, ByName.find('\n')), "Handle dump by protocol 'DriverBinding'");
    // The line end in front ties the number to the start of a line; without it the number could
    // match inside a longer text.
    EXPECT_NE(ByName.find("\n" + N.BusDriver + ": LoadedImage ImageDevicePath(drv1bus" +
                          Ext(Shell) + ") DriverBinding ComponentName2 ComponentName "),
              std::string::npos)
        << ByName;
    EXPECT_NE(
        ByName.find("\n" + N.DeviceDriver + ": LoadedImage(Driver1DeviceImage) ImageDevicePath("),
        std::string::npos)
        << ByName;
    // A GUID without a name: the header shows the GUID, the lines the two children (the first
    // with the device driver's marker).
    const std::string Child = " 6E1F2A31-8C4D-4B7A-9E21-530D7A64C102 \n";
    EXPECT_EQ(S.Output("dh -p 6e1f2a31-8c4d-4b7a-9e21-530d7a64c102"),
              "Handle dump by protocol '6E1F2A31-8C4D-4B7A-9E21-530D7A64C102'\n" + N.ChildOne +
                  ": DevicePath(..9e21-530d7a64c101)/Ctrl(0x1)) "
                  "6E1F2A31-8C4D-4B7A-9E21-530D7A64C102 6E1F2A32-8C4D-4B7A-9E21-530D7A64C103 \n" +
                  N.ChildTwo + ": DevicePath(..9e21-530d7a64c101)/Ctrl(0x2))" + Child);
    EXPECT_EQ(S.Output("dh -p NoSuchProtocol"),
              "Protocol Name 'NoSuchProtocol' could not be identified.\n");
    // Text too short for a GUID is a name.
    EXPECT_EQ(S.Output("dh -p 6e1f"), "Protocol Name '6e1f' could not be identified.\n");
    EXPECT_EQ(S.Output("dh -p"), "dh: Missing argument for flag - '-p'\n");
    std::vector<std::string> Errors;
    // The echo lines are identical, so their results are collected in order from the transcript.
    // This works as long as no other output line begins with "0x".
    for (const std::string &Line : Lines(S.Transcript)) {
      if (Line.rfind("0x", 0) == 0) {
        Errors.push_back(Line);
      }
    }
    // In script order: the unknown name fails with 0xE and the flag without a value with 0x2. The
    // GUID that could not be decoded prints a message but still ends with 0x0.
    EXPECT_EQ(Errors, (std::vector<std::string>{"0xE", "0x2", "0x0"}));
    EXPECT_EQ(S.Output("dh decode -p BlockIO"), "BlockIO: 964E5B21-6459-11D2-8E39-00A0C969723B\n");
    EXPECT_EQ(S.Output("dh decode -p 6E1F2A31-8C4D-4B7A-9E21-530D7A64C102"),
              "Protocol GUID '6E1F2A31-8C4D-4B7A-9E21-530D7A64C102' could not be identified.\n");
    // A number with 0x in front names the same handle, and the output prints it without the
    // prefix.
    EXPECT_EQ(S.Output("dh 0x" + N.ChildTwo),
              N.ChildTwo + ": DevicePath(..9e21-530d7a64c101)/Ctrl(0x2))" + Child);
    EXPECT_EQ(S.Output("dh " + N.ChildTwo + " -p BlockIO"), "dh: Too many arguments\n");
    EXPECT_EQ(S.Output("dh 7777"), "dh: Handle - '7777' not found\n");
  }
}

TEST_F(Driver1Image, OpenInfoListsEveryAgentWithHowItOpened) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // The last four commands are misuse: no handle, one that is no number, two handles, and a flag
    // the command does not know.
    Session S = Run(Shell, "openinfo " + N.Controller + "\nopeninfo " + N.ChildOne +
                               "\nopeninfo\nopeninfo zz\nopeninfo 1 2\nopeninfo -x 1\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string Controller = S.Output("openinfo " + N.Controller);
    // The value in round brackets can differ from run to run, so any hexadecimal digits are
    // accepted. The pattern starts at the very beginning of the output, so nothing may come before
    // the handle.
    EXPECT_TRUE(std::regex_search(
        Controller, std::regex("^Handle " + N.Controller + " \\([0-9A-F]+\\)\nDevicePath\n")))
        << Controller;
    const std::string Bus = "Image(Driver1 test bus driver)\n";
    // The three entries must follow each other: the bus driver's own open of the controller, then
    // one open for each child, with the child's number in the Ctrl brackets.
    EXPECT_NE(Controller.find("  Drv[" + N.BusDriver + "] Ctrl[" + N.Controller +
                              "] Cnt(01) Driver    " + Bus + "  Drv[" + N.BusDriver + "] Ctrl[" +
                              N.ChildOne + "] Cnt(01) Child     " + Bus + "  Drv[" + N.BusDriver +
                              "] Ctrl[" + N.ChildTwo + "] Cnt(01) Child     " + Bus),
              std::string::npos)
        << Controller;
    // DriverEx is how BY_DRIVER together with EXCLUSIVE is shown, which is how Start opens the
    // device path. The entry must come straight after the protocol's name, so it is the first one.
    EXPECT_NE(
        S.Output("openinfo " + N.ChildOne)
            .find("DevicePath\n  Drv[" + N.DeviceDriver + "] Ctrl[" + N.ChildOne +
                  "] Cnt(01) DriverEx  Image(Driver1 test device driver for the first child)\n"),
        std::string::npos)
        << S.Output("openinfo " + N.ChildOne);
    EXPECT_EQ(S.Output("openinfo"), "openinfo: Too few arguments\n");
    EXPECT_EQ(S.Output("openinfo zz"), "openinfo: Handle - 'zz' not found\n");
    EXPECT_EQ(S.Output("openinfo 1 2"), "openinfo: Too many arguments\n");
    EXPECT_EQ(S.Output("openinfo -x 1"), "openinfo: Unknown flag - '-x'\n");
  }
}

TEST_F(Driver1Image, ChildLoopEndsDevtreeAtItsDepthBound) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // Discover is not used, because its names would not find the loop's controllers. They are
    // found by their device path in the tree itself.
    Session S = Run(Shell, "devtree\necho %lasterror%\ndevices -sfo\n", true);
    ASSERT_FALSE(S.Result.TimedOut);
    // An endless walk would show as a timeout and a crash as another exit code, so both are ruled
    // out before the tree is looked at.
    ASSERT_EQ(S.Result.Exit, 0) << S.Result.Err;
    const std::string Tree = S.Output("devtree");
    std::vector<std::string> Rows = Lines(Tree);
    ASSERT_FALSE(Rows.empty());
    // The loop's root, then A and B by turns, one level deeper each, until the bound.
    std::smatch Stop;
    // The message must be the last row and is matched whole; it captures the handle below which
    // the tree was cut. Stop points into the string held by Rows, so Rows must not change while
    // Stop is in use.
    ASSERT_TRUE(std::regex_match(
        Rows.back(), Stop,
        std::regex("devtree: Tree deeper than 32 levels; not shown below Ctrl\\[([0-9A-F]+)\\]")))
        << Tree;
    size_t Root = 0;
    // Passes over the trees of the other controllers. If the path is not found, Root ends up as
    // the number of rows, and the count below fails before Rows[Root] is read.
    while (Root < Rows.size() &&
           Rows[Root].find("VenHw(6e1f2a33-8c4d-4b7a-9e21-530d7a64c104)") == std::string::npos) {
      ++Root;
    }
    // The root, 32 levels below it and the closing message make 34 rows. This also means that the
    // loop's tree has to be the last one printed.
    ASSERT_EQ(Rows.size() - Root, 1 + 32 + 1) << Tree;
    EXPECT_EQ(Rows[Root].rfind(" Ctrl[", 0), 0u);
    const std::string Deepest = Rows[Rows.size() - 2];
    // With two spaces for each level, level 32 is indented by 64. Then come the 6 characters of "
    // Ctrl[", and the handle number after them must be the one the message names.
    EXPECT_EQ(Deepest.substr(0, 64 + 6), std::string(64, ' ') + " Ctrl[");
    EXPECT_EQ(Deepest.substr(64 + 6, Stop[1].length()), Stop[1].str());
    // Row Root + 1 is the first controller of the loop, Root + 2 the second, and so on: an odd
    // distance means Ctrl(0x1), an even one Ctrl(0x2). The condition leaves out the message in the
    // last row.
    for (size_t Row = Root + 1; Row + 1 < Rows.size(); ++Row) {
      const char *Node = (Row - Root) % 2 == 1 ? "/Ctrl(0x1)" : "/Ctrl(0x2)";
      EXPECT_NE(Rows[Row].find(Node), std::string::npos) << Rows[Row];
    }
    // Reaching the bound ends the listing with a message, but devtree still counts it as a
    // success.
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
    // The hostile driver has no name, so its entries show no controller.
    std::smatch RootNumber;
    ASSERT_TRUE(std::regex_search(Rows[Root], RootNumber, std::regex("Ctrl\\[([0-9A-F]+)\\]")));
    // The second session starts with the same drivers, so the root's number read from the first
    // tree still names the same handle.
    Session Open = Run(Shell, "openinfo " + RootNumber[1].str() + "\n", true);
    // The pattern allows any number of HandProt entries, even none, but asks for a Driver entry
    // after them. The two blanks in the Ctrl brackets stand where a controller number would be.
    EXPECT_TRUE(std::regex_search(
        Open.Output("openinfo " + RootNumber[1].str()),
        std::regex(
            "DevicePath\n(  Drv\\[[0-9A-F]+\\] Ctrl\\[  \\] Cnt\\(01\\) HandProt  Image\\(\\)\n)*"
            "(  Drv\\[[0-9A-F]+\\] Ctrl\\[  \\] Cnt\\(01\\) Driver    Image\\(\\)\n)")))
        << Open.Output("openinfo " + RootNumber[1].str());
    // The loop's controllers are each other's parent.
    EXPECT_NE(S.Output("devices -sfo").find("\"B\",\"N\",\"N\",\"2\",\"1\",\"1\""),
              std::string::npos)
        << S.Output("devices -sfo");
  }
}

TEST_F(Driver1Image, RefusedArgumentsNameTheCommandAndTheProblem) {
  // The table feeds both the script and the expected transcript, so a new case needs one entry.
  // Each case has to be refused with status 0x2, and none may change the handles, because the last
  // two commands use numbers from Discover.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"devices x", "devices: Too many arguments\n"},
      {"devices -q", "devices: Unknown flag - '-q'\n"},
      {"drivers -l", "drivers: Missing argument for flag - '-l'\n"},
      {"drivers one", "drivers: Too many arguments\n"},
      {"devtree 1 2", "devtree: Too many arguments\n"},
      {"devtree zz", "devtree: Handle - 'zz' not found\n"},
      {"connect -r 1 2", "connect: Too many arguments\n"},
      {"connect -c 1", "connect: Too many arguments\n"},
      {"connect -c -r", "connect: Too many arguments\n"},
      {"connect zz", "connect: Handle - 'zz' not found\n"},
      {"connect 7777", "connect: Handle - '7777' not found\n"},
      {"disconnect", "disconnect: Too few arguments\n"},
      {"disconnect -nc", "disconnect: Too few arguments\n"},
      {"disconnect -r 1", "disconnect: Too many arguments\n"},
      {"disconnect 1 2 3 4", "disconnect: Too many arguments\n"},
      {"disconnect zz", "disconnect: Handle - 'zz' not found\n"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    std::string Script;
    for (const auto &Case : Cases) {
      Script += Case.first + "\necho %lasterror%\n";
    }
    // A controller given where the driver belongs.
    Script += "connect " + N.ChildOne + " " + N.Controller + "\ndisconnect " + N.Controller + " " +
              N.Controller + "\n";
    // The two commands after the table give existing handles in the wrong role, so the refusal
    // depends on what the handle is and not on whether it exists.
    Session S = Run(Shell, Script);
    ASSERT_FALSE(S.Result.TimedOut);
    std::string Expected;
    for (const auto &Case : Cases) {
      // The prompts are part of the expected text, unlike in the tests that look at single steps.
      // Output in the wrong place or in excess between two commands therefore fails too.
      Expected += "FS0:\\> " + Case.first + "\n" + Case.second + "FS0:\\> echo %lasterror%\n0x2\n";
    }
    // The same mistake is worded differently: connect says the second handle was not found, while
    // disconnect says it is no valid driver handle.
    Expected += "FS0:\\> connect " + N.ChildOne + " " + N.Controller + "\nconnect: Handle - '" +
                N.Controller + "' not found\nFS0:\\> disconnect " + N.Controller + " " +
                N.Controller + "\ndisconnect: Handle [" + N.Controller +
                "] is not a valid driver handle\n";
    // Compares from the start for the length of the expected text, so whatever follows the last
    // command is ignored.
    EXPECT_EQ(S.Transcript.substr(0, Expected.size()), Expected);
  }
}

TEST_F(Driver1Image, DisconnectRemovesTheChildrenAndReconnectBringsThemBack) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    const std::string &C = N.Controller;
    // Without its driver the controller has no name and no children, so the tree is this one row
    // with the device path.
    const std::string Bare = " Ctrl[" + C + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)\n";
    const std::regex Rebuilt(" Ctrl\\[" + C +
                             "\\] Test bus controller\n   Ctrl\\[[0-9A-F]{2}\\] Test child one\n"
                             "   Ctrl\\[[0-9A-F]{2}\\] Test child two\n");
    // The tree is printed four times: after the reconnect of one controller, after disconnect -r,
    // after reconnect -r and after disconnect -r -nc. The checks pick them by index 0 to 3.
    Session S = Run(Shell, "reconnect " + C + "\ndevtree " + C + "\nreconnect " + C + " " +
                               N.BusDriver + "\ndisconnect -r\necho consoles work\ndevtree " + C +
                               "\nreconnect -r\ndevtree " + C + "\ndisconnect -r -nc\ndevtree " +
                               C + "\nreconnect -nc\necho %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // A reconnect is shown as its two halves, and each reports its own result.
    EXPECT_EQ(S.Output("reconnect " + C), "Disconnect - (" + C +
                                              ",00,00) Result Success.\nConnect - Handle [" + C +
                                              "] Result Success.\n");
    EXPECT_TRUE(std::regex_search(S.Output("devtree " + C), Rebuilt)) << S.Output("devtree " + C);
    // The driver's number now stands in the second place, so only this driver is taken off, and
    // the connect part names just the controller.
    EXPECT_EQ(S.Output("reconnect " + C + " " + N.BusDriver),
              "Disconnect - (" + C + "," + N.BusDriver +
                  ",00) Result Success.\nConnect - Handle [" + C + "] Result Success.\n");
    // Every driver stops; the consoles still print.
    EXPECT_EQ(S.Output("echo consoles work"), "consoles work\n");
    // The plain disconnect -r also leaves the test controller without its driver; no console
    // variable names it in this test.
    EXPECT_EQ(S.Output("devtree " + C, 1), Bare);
    EXPECT_TRUE(std::regex_search(S.Output("devtree " + C, 2), Rebuilt))
        << S.Output("devtree " + C, 2);
    EXPECT_EQ(S.Output("devtree " + C, 3), Bare);
    // The flag is known to disconnect only, so reconnect refuses it before it does anything.
    EXPECT_EQ(S.Output("reconnect -nc"), "reconnect: Unknown flag - '-nc'\n");
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x2\n");
  }
}

TEST_F(Driver1Image, ConsoleVariablesConnectTheirDevicesAlongThePath) {
  // ConOut names the bus driver's first child: connecting along it starts the bus driver on the
  // controller and then the device driver on the child.
  const std::string Path = std::string("\x01\x04\x14\x00", 4) +
                           std::string("\x30\x2a\x1f\x6e\x4d\x8c\x7a\x4b\x9e\x21\x53\x0d\x7a\x64"
                                       "\xc1\x01",
                                       16) +
                           std::string("\x01\x05\x08\x00\x01\x00\x00\x00", 8) +
                           std::string("\x7f\xff\x04\x00", 4);
  // The stored value is the attributes followed by the path. Both are built with explicit lengths,
  // since they contain zero bytes at which a plain C string would end. It is set ahead of the loop
  // so that Discover and the test's own run start from the same store.
  Variables = {
      {"ConOut-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\x07\x00\x00\x00", 4) + Path}};
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    const std::string &C = N.Controller;
    // The first disconnect gives connect -c something to bring back. The two trees then compare
    // disconnect -r with and without -nc.
    Session S = Run(Shell, "disconnect " + C +
                               "\nconnect -c\necho %lasterror%\ndevices\n"
                               "disconnect -r -nc\ndevtree " +
                               C + "\ndisconnect -r\ndevtree " + C + "\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // The other five console variables are missing.
    EXPECT_EQ(S.Output("connect -c"), "");
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x7\n");
    // A dot does not match a line end here, so the first child must stand in the row right after
    // the controller. Its driver count of 1 shows that the connect went on to the child.
    EXPECT_TRUE(
        std::regex_search(S.Output("devices"), std::regex(" R X X  0  1   2 Test bus controller\n.*"
                                                          " D X -  1  1   0 Test child one\n")))
        << S.Output("devices");
    // With -nc the consoles are not connected again, so the controller keeps its bare path and has
    // no children.
    EXPECT_EQ(S.Output("devtree " + C),
              " Ctrl[" + C + "] VenHw(6e1f2a30-8c4d-4b7a-9e21-530d7a64c101)\n");
    // Without -nc the consoles come back, and with them the path ConOut names.
    EXPECT_TRUE(std::regex_search(S.Output("devtree " + C, 1),
                                  std::regex(" Ctrl\\[" + C +
                                             "\\] Test bus controller\n"
                                             "   Ctrl\\[[0-9A-F]{2}\\] Test child one\n")))
        << S.Output("devtree " + C, 1);
  }
}

TEST_F(Driver1Image, UnloadAsksFirstAndTheUnloadedDriverIsNoLongerListed) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // Two of the three unloads with a valid handle ask a question. The one for the bus driver uses
    // -n and asks none, so the two answers are enough.
    const std::string &Dev = N.DeviceDriver;
    // The first prompt is answered "n", the second "y".
    Session S = Run(Shell,
                    "unload " + Dev + "\necho %lasterror%\nunload -v " + Dev +
                        "\necho %lasterror%\ndrivers\ndevices\nunload -n " + N.BusDriver +
                        "\necho %lasterror%\nunload\nunload 1 2\nunload zz\n",
                    false, "n y\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string Prompt = "Unload - Handle [" + Dev + "].  [y/n]?\n";
    // The output must begin with the question. The check after it makes sure that no result is
    // reported, as "n" means that no unload was tried.
    EXPECT_EQ(S.Output("unload " + Dev).substr(0, Prompt.size()), Prompt);
    EXPECT_EQ(S.Output("unload " + Dev).find("Result"), std::string::npos);
    // Declining is not an error, so the command ends with 0x0.
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
    const std::string Verbose = S.Output("unload -v " + Dev);
    EXPECT_NE(Verbose.find("  FilePath......: FvFile(6e1f2a35-8c4d-4b7a-9e21-530d7a64c106)\n"),
              std::string::npos)
        << Verbose;
    // With -v the image's details come as well, and the question is still asked.
    EXPECT_NE(Verbose.find(Prompt), std::string::npos) << Verbose;
    EXPECT_NE(Verbose.find("Unload - Handle [" + Dev + "] Result Success.\n"), std::string::npos)
        << Verbose;
    EXPECT_EQ(S.Output("echo %lasterror%", 1), "0x0\n");
    // The driver's own Unload disconnects it from its child before it removes its protocols, so it
    // can leave the list while it is still managing the child at the start.
    EXPECT_EQ(S.Output("drivers").find("Driver1 test device driver"), std::string::npos)
        << S.Output("drivers");
    // Its child stays, with no driver now.
    EXPECT_NE(S.Output("devices").find(" D - -  1  0   0 Test child one\n"), std::string::npos)
        << S.Output("devices");
    // An image without an unload routine stays.
    EXPECT_EQ(S.Output("unload -n " + N.BusDriver),
              "Unload - Handle [" + N.BusDriver + "] Result Unsupported.\n");
    // The third status belongs to the refused unload of the bus driver; indexes 0 and 1 were the
    // declined and the accepted one.
    EXPECT_EQ(S.Output("echo %lasterror%", 2), "0xE\n");
    EXPECT_EQ(S.Output("unload"), "unload: Too few arguments\n");
    EXPECT_EQ(S.Output("unload 1 2"), "unload: Too many arguments\n");
    EXPECT_EQ(S.Output("unload zz"), "unload: Handle - 'zz' not found\n");
  }
}

TEST_F(Driver1Image, DrvDiagRunsEachModeInTheLanguageEachProtocolLists) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // The start of a result's number triple. It is left open so that each case can add the child,
    // or 00 for none, and the closing bracket.
    const std::string Triple = "(" + N.BusDriver + "," + N.Controller + ",";
    struct Case {
      std::string Line;
      std::string Output;
    };
    // The bus driver records each call: mode, controller, child ("-" for none) and language.
    // Three-letter codes go to the older protocol, tags to the current one.
    const std::vector<Case> Cases = {
        {"drvdiag", "Available Diagnostics.\nDriver [" + N.BusDriver + "]: \n  Drv[" + N.BusDriver +
                        "] Ctrl[" + N.Controller + "] Child[00]\n"},
        {"drvdiag -c", "Available Diagnostics.\nDriver [" + N.BusDriver + "]: \n  Drv[" +
                           N.BusDriver + "] Ctrl[" + N.Controller + "] Child[" + N.ChildOne +
                           "]\n  Drv[" + N.BusDriver + "] Ctrl[" + N.Controller + "] Child[" +
                           N.ChildTwo + "]\n"},
        {"drvdiag -s",
         "drv1bus: diag-standard C - en-US\nDrvDiag - " + Triple + "00) Result Success.\n"},
        {"drvdiag -e -l fr-FR",
         "drv1bus: diag-extended C - fr-FR\nDrvDiag - " + Triple + "00) Result Success.\n"},
        {"drvdiag -m -l fra",
         "drv1bus: diag-manufacturing C - fra\nDrvDiag - " + Triple + "00) Result Success.\n"},
        {"drvdiag -s -l eng " + N.BusDriver + " " + N.Controller + " " + N.ChildTwo,
         "drv1bus: diag-standard C 2 eng\nDrvDiag - " + Triple + N.ChildTwo +
             ") Result Success.\n"},
        {"drvdiag -e -c " + N.BusDriver,
         "drv1bus: diag-extended C 1 en-US\nDrvDiag - " + Triple + N.ChildOne +
             ") Result Success.\ndrv1bus: diag-extended C 2 en-US\nDrvDiag - " + Triple +
             N.ChildTwo + ") Result Success.\n"},
        // Diagnostics of a controller the driver does not know fail, and so does the command.
        {"drvdiag -s " + N.BusDriver + " " + N.ChildOne,
         "drv1bus: diag-standard 1 - en-US\nDrvDiag - (" + N.BusDriver + "," + N.ChildOne +
             ",00) Result Unsupported.\n"},
        {"drvdiag -s -e", "drvdiag: Too many arguments\n"},
        {"drvdiag -c -s " + N.BusDriver + " " + N.Controller + " " + N.ChildOne, ""},
        {"drvdiag -l", "drvdiag: Missing argument for flag - '-l'\n"},
    };
    // One status for each entry of Cases, in the same order, so a new case needs an entry in both.
    // The seven good runs come first, then the failed diagnostics with 0xE and the three refused
    // command lines with 0x2; one of those prints nothing, so the status is its only sign.
    const std::vector<std::string> Statuses = {"0x0", "0x0", "0x0", "0x0", "0x0", "0x0",
                                               "0x0", "0xE", "0x2", "0x2", "0x2"};
    std::string Script;
    for (const Case &C : Cases) {
      Script += C.Line + "\necho %lasterror%\n";
    }
    Session S = Run(Shell, Script);
    ASSERT_FALSE(S.Result.TimedOut);
    for (size_t I = 0; I < Cases.size(); ++I) {
      SCOPED_TRACE(Cases[I].Line);
      // No command line occurs twice in the table, so the first run of each is the right one.
      EXPECT_EQ(S.Output(Cases[I].Line), Cases[I].Output);
      EXPECT_EQ(S.Output("echo %lasterror%", I), Statuses[I] + "\n");
    }
  }
}

// The package list the bus driver publishes, as the database exports it: its GUID package, the
// device-path package the database added for the configuration-access handle, the end package.
std::string ExpectedPackageList() {
  // Builds one of two GUIDs that differ in their first and last bytes; the last byte is the
  // argument.
  auto Guid = [](uint8_t Last) {
    const uint8_t Bytes[16] = {0x37, 0x2a, 0x1f, 0x6e, 0x4d, 0x8c, 0x7a, 0x4b,
                               0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, Last};
    std::string Text(reinterpret_cast<const char *>(Bytes), 16);
    Text[0] = char(0x30 + Last - 1); // Data1's low byte: 0x36 for ...07, 0x37 for ...08
    return Text;
  };
  // The text has 16 characters and the length 17 keeps its closing zero as part of the data.
  const std::string Data("drv1bus settings\0", 17);
  // The package starts with its own length: 4 bytes of header, 16 of GUID and 17 of data make 37,
  // which is 0x25.
  std::string GuidPackage = std::string("\x25\x00\x00\x01", 4) + Guid(0x07) + Data;
  std::string Path =
      std::string("\x01\x04\x14\x00", 4) + Guid(0x07) + std::string("\x7f\xff\x04\x00", 4);
  // The path is 24 bytes long: 20 for the vendor node and 4 for the end node. With the package
  // header that makes 28, which is 0x1c.
  std::string PathPackage = std::string("\x1c\x00\x00\x08", 4) + Path;
  std::string End("\x04\x00\x00\xdf", 4);
  std::string Body = GuidPackage + PathPackage + End;
  // The list's header is a GUID of 16 bytes and this 4-byte length, and the length counts the
  // header too: 20 + 37 + 28 + 4 = 89. Its bytes are copied as they lie in memory, so the host has
  // to be little-endian.
  uint32_t Length = uint32_t(20 + Body.size());
  std::string Header = Guid(0x08) + std::string(reinterpret_cast<const char *>(&Length), 4);
  return Header + Body;
}

TEST_F(Driver1Image, DrvCfgExportsAndImportsPackageListsByteForByte) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    const std::string &H = N.ConfigAccess;
    // The volume is shared by both image forms and -o refuses a file that exists, so what the
    // first form exported has to be removed before the second one runs.
    for (const char *Name : {"all.bin", "again.bin", "one.bin", "bare.bin"}) {
      ::unlink((Volume / Name).c_str());
    }
    // The order matters: the export of all lists, its import and a second export form a round
    // trip, and the same file name is used once more later to get the refusal.
    Session S = Run(Shell, "drvcfg\ndrvcfg -o all.bin\ndrvcfg -i all.bin\ndrvcfg -o again.bin\n"
                           "drvcfg " +
                               H + " -o one.bin\ndrvcfg " + H +
                               " -i one.bin\n"
                               "drvcfg " +
                               H +
                               "\ndrvcfg -o all.bin\ndrvcfg -i gone.bin\n"
                               "drvcfg -i all.bin -o x.bin\ndrvcfg " +
                               N.Controller + " -o c.bin\necho %lasterror%\ndrvcfg " +
                               N.BareAccess + " -o bare.bin\necho %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    const std::string Complete = "DrvCfg - operation complete.\n";
    // Every configuration-access handle, then every driver configuration on its controllers.
    EXPECT_EQ(S.Output("drvcfg"),
              "Handle[" + H + "]                        HII Config Access\nHandle[" + N.BareAccess +
                  "]                        HII Config Access\n"
                  "Driver[" +
                  N.BusDriver + "]  Ctrl[" + N.Controller +
                  "]  Lang[en-US;fr-FR]    Driver Configuration\nDriver[" + N.DeviceDriver +
                  "]  Ctrl[" + N.ChildOne + "]  Lang[eng]    Driver Configuration\n");
    EXPECT_EQ(S.Output("drvcfg -o all.bin"), Complete);
    // The import names the one handle it updated; the import for a single handle below prints just
    // the closing message.
    EXPECT_EQ(S.Output("drvcfg -i all.bin"),
              "Handle[" + H + "] successfully updated from file.\n" + Complete);
    EXPECT_EQ(S.Output("drvcfg " + H + " -o one.bin"), Complete);
    EXPECT_EQ(S.Output("drvcfg " + H + " -i one.bin"), Complete);
    EXPECT_EQ(S.Output("drvcfg " + H),
              "Handle[" + H + "]                        HII Config Access\n");
    // Exported, imported and exported again: the same bytes; the one list is the bus driver's.
    std::string All = harness::ReadFile(Volume / "all.bin");
    // Importing what was exported must leave the database as it was, so the second export has the
    // same bytes as the first.
    EXPECT_EQ(harness::ReadFile(Volume / "again.bin"), All);
    // The export for one handle is exactly its list. The export of everything only has to contain
    // that list, since it may hold others.
    EXPECT_EQ(harness::ReadFile(Volume / "one.bin"), ExpectedPackageList());
    EXPECT_NE(All.find(ExpectedPackageList()), std::string::npos);
    // Index 1 is the second run of this command; the first one created the file.
    EXPECT_EQ(S.Output("drvcfg -o all.bin", 1), "drvcfg: File already exists - 'all.bin'\n");
    EXPECT_EQ(S.Output("drvcfg -i gone.bin"), "drvcfg: File not found - 'gone.bin'\n");
    EXPECT_EQ(S.Output("drvcfg -i all.bin -o x.bin"), "drvcfg: File not found - 'x.bin'\n");
    EXPECT_EQ(S.Output("drvcfg " + N.Controller + " -o c.bin"),
              "Handle [" + N.Controller + "] does not support configuration.\n");
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x3\n");
    // A handle without configuration must be refused without leaving a file behind.
    EXPECT_FALSE(harness::FileExists(Volume / "c.bin"));
    // A device without a package list: refused, and the file made for it removed again.
    EXPECT_EQ(S.Output("drvcfg " + N.BareAccess + " -o bare.bin"),
              "drvcfg: Handle [" + N.BareAccess + "] is not a valid Device\n");
    EXPECT_EQ(S.Output("echo %lasterror%", 1), "0x7\n");
    EXPECT_FALSE(harness::FileExists(Volume / "bare.bin"));
  }
}

TEST_F(Driver1Image, DrvCfgRefusesPackageListFilesWhoseLengthsDoNotHold) {
  const std::string Good = ExpectedPackageList();
  // Overwrites bytes of the sound list in place, so the file keeps its 89 bytes and differs in
  // nothing but the chosen field.
  auto With = [&](size_t Offset, const std::string &Bytes) {
    std::string Text = Good;
    Text.replace(Offset, Bytes.size(), Bytes);
    return Text;
  };
  // The list header is 20 bytes, its GUID package 37, then the device-path package (its header,
  // then the vendor node's header and GUID).
  const size_t PathPackage = 20 + 37;
  // Each file breaks one rule. The first two end before the 20-byte header is complete. Then the
  // list's length is 0 or 255, not 89; the first package claims 255 bytes or just 2, less than its
  // own header; the vendor node claims 2 bytes, or 64 in a path of 24. In the last one an ordinary
  // node replaces the end node, so the path never ends.
  const std::vector<std::pair<std::string, std::string>> Files = {
      {"empty.bin", ""},
      {"short.bin", Good.substr(0, 12)},
      {"zero.bin", With(16, std::string("\0\0\0\0", 4))},
      {"past.bin", With(16, std::string("\xff\x00\x00\x00", 4))},
      {"pkglong.bin", With(20, std::string("\xff\x00\x00", 3))},
      {"pkgshort.bin", With(20, std::string("\x02\x00\x00", 3))},
      {"node2.bin", With(PathPackage + 4 + 2, std::string("\x02\x00", 2))},
      {"nodelong.bin", With(PathPackage + 4 + 2, std::string("\x40\x00", 2))},
      {"noend.bin", With(PathPackage + 4 + 20, std::string("\x01\x04\x04\x00", 4))},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // The database is exported before the first import and after the last one. Comparing the two
    // files shows that no import in between changed anything.
    std::string Script = "drvcfg -o before.bin\n";
    for (const auto &File : Files) {
      harness::WriteFile(Volume / File.first, File.second);
      Script += "drvcfg -i " + File.first + "\necho %lasterror%\n";
    }
    // A sound list for a device the database does not know is skipped.
    std::string Unknown = With(PathPackage + 4 + 4, "\x99");
    // The changed byte is the first of the vendor node's GUID, at offset 57 + 4 + 4 = 65. All
    // lengths still hold, and as the first field is stored low byte first, the path is printed
    // with 6e1f2a99 in place of 6e1f2a36.
    harness::WriteFile(Volume / "unknown.bin", Unknown);
    Script += "drvcfg -i unknown.bin\ndrvcfg -o after.bin\n";
    ::unlink((Volume / "before.bin").c_str());
    ::unlink((Volume / "after.bin").c_str());
    // No handle numbers are needed here, so the test does without Discover.
    Session S = Run(Shell, Script);
    ASSERT_FALSE(S.Result.TimedOut);
    for (size_t I = 0; I < Files.size(); ++I) {
      SCOPED_TRACE(Files[I].first);
      EXPECT_EQ(S.Output("drvcfg -i " + Files[I].first),
                "drvcfg: File '" + Files[I].first +
                    "' is no sound package-list file; nothing was imported\n");
      EXPECT_EQ(S.Output("echo %lasterror%", I), "0xA\n");
    }
    EXPECT_EQ(S.Output("drvcfg -i unknown.bin"),
              "DevicePath 'VenHw(6e1f2a99-8c4d-4b7a-9e21-530d7a64c107)' from file not found in HII "
              "DB. Skipped.\nDrvCfg - operation complete.\n");
    EXPECT_EQ(harness::ReadFile(Volume / "after.bin"), harness::ReadFile(Volume / "before.bin"));
  }
}

TEST_F(Driver1Image, DrvCfgRunsTheOlderProtocolAndEachActionItAsksFor) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Numbers N = Discover(Shell);
    // The driver comes first and the controller second, as the commands expect them.
    const std::string Target = N.DeviceDriver + " " + N.ChildOne;
    // There is no line end, because the driver's own console line follows directly on the same
    // line as this text.
    const std::string Line = "Driver[" + N.DeviceDriver + "]  Ctrl[" + N.ChildOne +
                             "]  Lang[eng]    Driver Configuration";
    // Enter answers each prompt; the last one resets the machine.
    Session S =
        Run(Shell,
            "drvcfg -f 0 " + Target + "\ndrvcfg -f 2 " + Target + "\ndevices\ndrvcfg -f 1 " +
                Target + "\ndevices\ndrvcfg -v " + Target + "\necho %lasterror%\n" +
                "drvcfg -s -f 0\ndrvcfg -v -s\ndrvcfg -f xyz\ndrvcfg -f abc " + Target +
                "\ndrvcfg -f 3 " + Target + "\necho not reached\n",
            false, "Enter\nEnter\nEnter\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // The driver returns its default type as the action, so type 0 comes back as no action and
    // there is no prompt.
    EXPECT_EQ(S.Output("drvcfg -f 0 " + Target),
              "Force Default Configuration to DefaultType 00000000\n" + Line +
                  "drv1dev: config-defaults 0\n - Defaults forced.  Action Required is None\n");
    // Type 2 asks for a restart. The CR before the line end stays in the expected text because
    // WithLf removes a single CR directly before the LF, and the prompt's line has one more.
    EXPECT_EQ(S.Output("drvcfg -f 2 " + Target),
              "Force Default Configuration to DefaultType 00000002\n" + Line +
                  "drv1dev: config-defaults 2\n - Defaults forced.  Action Required is Restart "
                  "controller\n\nPress [ENTER] to restart controller\r\nController restarted\n");
    // The restart ran the driver's Stop and then its Start, so the child again has one driver.
    EXPECT_NE(S.Output("devices").find(" D X -  1  1   0 Test child one\n"), std::string::npos);
    EXPECT_EQ(S.Output("drvcfg -f 1 " + Target),
              "Force Default Configuration to DefaultType 00000001\n" + Line +
                  "drv1dev: config-defaults 1\n - Defaults forced.  Action Required is Stop "
                  "Controller\n\nPress [ENTER] to stop controller\r\nController stopped\n");
    // After type 1 the driver is off its child, and both its mark and its count are gone. The
    // commands that follow run in this state.
    EXPECT_NE(S.Output("devices", 1).find(" D - -  1  0   0 Test child one\n"), std::string::npos)
        << S.Output("devices", 1);
    // The stop cleared the driver's record of its child, so it logs 0 and answers that the options
    // are not valid.
    EXPECT_EQ(S.Output("drvcfg -v " + Target),
              "Validate Configuration Options\n" + Line +
                  "drv1dev: config-valid 0\n - Options not valid. Status = Unsupported\n");
    EXPECT_EQ(S.Output("echo %lasterror%"), "0x7\n");
    EXPECT_EQ(S.Output("drvcfg -s -f 0"), "drvcfg: Flags conflict with - '-s' and '-f'\n");
    EXPECT_EQ(S.Output("drvcfg -v -s"), "drvcfg: Flags conflict with - '-v' and '-s'\n");
    EXPECT_EQ(S.Output("drvcfg -f xyz"), "drvcfg: Bad value - 'xyz' for flag - '-f'\n");
    // The type is read as hexadecimal, so abc is a number and xyz is not. The driver refuses a
    // type above 3; here it is enough that the header shows the value that was read.
    EXPECT_NE(S.Output("drvcfg -f abc " + Target).find("DefaultType 00000ABC\n"), std::string::npos)
        << S.Output("drvcfg -f abc " + Target);
    // Nothing follows the prompt, because the reset ends the machine. The next check confirms that
    // the script's last command never ran.
    EXPECT_EQ(S.Output("drvcfg -f 3 " + Target),
              "Force Default Configuration to DefaultType 00000003\n" + Line +
                  "drv1dev: config-defaults 3\n - Defaults forced.  Action Required is Restart "
                  "platform\n\nPress [ENTER] to restart platform\r\n");
    EXPECT_EQ(S.Transcript.find("not reached"), std::string::npos);
    // A cold reset ends the run with 120.
    EXPECT_EQ(S.Result.Exit, 120);
  }
}

} // namespace
