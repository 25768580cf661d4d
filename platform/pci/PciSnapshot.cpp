// Snapshot reading: lspci's hex rows and the host's config files, into whole 4096-byte spaces.
#include "platform/pci/PciSnapshot.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {
namespace {

// Turns a machine's PCI functions into full 4096-byte spaces, either from dump text or from a
// folder of per-function config files. Both readers start from an all-ones space, place it with
// the same location parser and overwrite only the bytes they are given, which Length counts. The
// text reader stops at the first malformed line, while the folder reader passes over entries it
// cannot use. Both demand at least 64 bytes per function.
bool HexValue(const std::string &Text, uint32_t Max, uint32_t &Value) {
  // Eight digits fill a uint32_t exactly, so Value cannot wrap before it is compared with Max.
  if (Text.empty() || Text.size() > 8) {
    return false;
  }
  Value = 0;
  for (char C : Text) {
    int Digit = C >= '0' && C <= '9'   ? C - '0'
                : C >= 'a' && C <= 'f' ? C - 'a' + 10
                : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                       : -1;
    if (Digit < 0) {
      return false;
    }
    Value = Value * 16 + uint32_t(Digit);
  }
  return Value <= Max;
}

// "[DDDD:]BB:DD.F" into the function's location.
bool ParseLocation(const std::string &Text, PciFunctionSpace &F) {
  std::string Rest = Text;
  size_t Colon = Rest.find(':');
  size_t Second = Colon == std::string::npos ? Colon : Rest.find(':', Colon + 1);
  // Two colons mean a segment comes first: "0001:02:03.4" gives segment 1 and leaves "02:03.4", in
  // which the colon is looked up again. With one colon F.Segment keeps its value, 0 in a fresh
  // space.
  if (Second != std::string::npos) {
    if (!HexValue(Rest.substr(0, Colon), 0xFFFF, F.Segment)) {
      return false;
    }
    Rest = Rest.substr(Colon + 1);
    Colon = Rest.find(':');
  }
  size_t Dot = Rest.find('.');
  return Colon != std::string::npos && Dot != std::string::npos && Dot > Colon &&
         HexValue(Rest.substr(0, Colon), 0xFF, F.Bus) &&
         HexValue(Rest.substr(Colon + 1, Dot - Colon - 1), 0x1F, F.Device) &&
         HexValue(Rest.substr(Dot + 1), 7, F.Function);
}

bool SameLocation(const PciFunctionSpace &A, const PciFunctionSpace &B) {
  return A.Segment == B.Segment && A.Bus == B.Bus && A.Device == B.Device &&
         A.Function == B.Function;
}

PciFunctionSpace Blank() {
  PciFunctionSpace F;
  F.Bytes.fill(0xFF);
  return F;
}

} // namespace

bool ParsePciSnapshotText(const std::string &Text, std::vector<PciFunctionSpace> &Functions,
                          std::string &Error) {
  Functions.clear();
  std::istringstream In(Text);
  size_t LineNumber = 0;
  auto Fail = [&](const std::string &Why) {
    Error = "line " + std::to_string(LineNumber) + ": " + Why;
    return false;
  };
  for (std::string Line; std::getline(In, Line);) {
    ++LineNumber;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    size_t Colon = Line.find(':');
    // A row is one to three hex digits, a colon, then a space or the end. "00:1f.3 Audio" has a
    // digit after its colon and "0001:02:03.4" has four before it, so both are taken as locations.
    bool Row = Colon != std::string::npos && Colon >= 1 && Colon <= 3 &&
               Line.find_first_not_of("0123456789abcdefABCDEF") == Colon &&
               (Colon + 1 == Line.size() || Line[Colon + 1] == ' ');
    if (!Row) {
      PciFunctionSpace F = Blank();
      std::string Location = Line.substr(0, Line.find(' '));
      if (!ParseLocation(Location, F)) {
        return Fail("not a function location: '" + Location + "'");
      }
      for (const PciFunctionSpace &Other : Functions) {
        if (SameLocation(Other, F)) {
          return Fail("function " + Location + " given twice");
        }
      }
      F.Length = 0;
      Functions.push_back(F);
      continue;
    }
    if (Functions.empty()) {
      return Fail("bytes before the first function");
    }
    PciFunctionSpace &F = Functions.back();
    uint32_t Offset = 0;
    // Length doubles as the next offset due, so gaps, repeats and rows out of order all stop here.
    if (!HexValue(Line.substr(0, Colon), 0xFFF, Offset) || Offset != F.Length) {
      return Fail("row offset is not " + std::to_string(F.Length));
    }
    std::istringstream Bytes(Line.substr(Colon + 1));
    std::vector<std::string> Words{std::istream_iterator<std::string>(Bytes), {}};
    if (Words.size() != 16 || Offset + 16 > kPciConfigSize) {
      return Fail("a row holds 16 bytes inside 4096");
    }
    for (size_t I = 0; I < 16; ++I) {
      uint32_t Value = 0;
      if (Words[I].size() != 2 || !HexValue(Words[I], 0xFF, Value)) {
        return Fail("not a byte: '" + Words[I] + "'");
      }
      F.Bytes[Offset + I] = uint8_t(Value);
    }
    F.Length += 16;
  }
  // Checked last, since a function's rows end only where another begins or the text does; text
  // with no functions passes.
  for (const PciFunctionSpace &F : Functions) {
    if (F.Length < 64) {
      Error = "a function has fewer than 64 bytes";
      return false;
    }
  }
  return true;
}

std::vector<PciFunctionSpace> ReadHostPciFunctions(const std::string &Folder) {
  std::vector<std::string> Names;
  if (DIR *D = opendir(Folder.c_str())) {
    while (dirent *E = readdir(D)) {
      if (E->d_name[0] != '.') {
        Names.emplace_back(E->d_name);
      }
    }
    closedir(D);
  }
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(Names.begin(), Names.end());
  std::vector<PciFunctionSpace> Functions;
  for (const std::string &Name : Names) {
    PciFunctionSpace F = Blank();
    if (!ParseLocation(Name, F)) {
      continue;
    }
    std::ifstream In(Folder + "/" + Name + "/config", std::ios::binary);
    In.read(reinterpret_cast<char *>(F.Bytes.data()), kPciConfigSize);
    // A short read still leaves its count in gcount, and a file that did not open gives 0, so the
    // length check below judges both.
    F.Length = size_t(In.gcount());
    if (F.Length >= 64) {
      Functions.push_back(F);
    }
  }
  return Functions;
}

} // namespace platform
