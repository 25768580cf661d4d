// The form-building library in the hosted platform through its test application, in both image
// forms: the configuration header of a GUID and name and its comparison, stream growth and a
// stream that cannot grow, the bytes every builder writes (REF sizes among them), package-list
// handles and collected formsets, label replacement with and without an end label, malformed
// forms packages (run under the sanitizers in that build), and a varstore's pending data fetched
// from and stored into the platform's forms browser from a callback, then submitted.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string kRendererGuid = "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c";

harness::ProcessResult RunApp(const std::string &App, const std::string &Mode,
                              const std::string &Script = "") {
  harness::ScratchDir Vars;
  harness::WriteFile(Vars / ("RendererScript-" + kRendererGuid),
                     std::string("\x03\0\0\0", 4) + Script);
  return harness::RunProcess({harness::RunnerPath(), "--console", "script", "--clock", "virtual",
                              "--vars", Vars.Path(), "--driver",
                              harness::SameForm(App, "formsrenderer"), App, Mode});
}

// The image prints hexadecimal digits in upper case.
std::string Upper(std::string Text) {
  for (char &C : Text) {
    C = char(std::toupper(static_cast<unsigned char>(C)));
  }
  return Text;
}

void ExpectLines(const harness::ProcessResult &R, const std::vector<std::string> &Lines) {
  ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
  for (const std::string &Line : Lines) {
    EXPECT_NE(R.Out.find(Line + "\r\n"), std::string::npos) << Line << "\n" << R.Out;
  }
}

TEST(HiiFormsImage, ConfigurationHeadersAndTheirComparison) {
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    ExpectLines(RunApp(App, "header"),
                {"header: GUID=33221100554477668899aabbccddeeff&NAME=00410062&PATH=",
                 // The vendor node and the end node of the driver handle's path.
                 "with path: GUID=33221100554477668899aabbccddeeff&NAME=005a&PATH="
                 "01041400a2e6c051347b194d8f620a9e3d71c4587fff0400",
                 "handle without a path: 0", "match lower: 1",
                 // The composed header is lower case and the comparison is not.
                 "match upper: 0", "match upper by guid: 1", "match other guid by name: 1",
                 "match other guid: 0", "match without path field: 0",
                 "lowered: GUID=abcdef&NAME=00c4&PATH=7fff0400&OFFSET=1a&WIDTH=ff"});
  }
}

TEST(HiiFormsImage, StreamGrowthAndTheBytesOfEveryBuilder) {
  const std::string Ext = "35 17 0b 0f a0 87 93 41 b2 66 53 8c 38 af 48 ce";
  const std::string Store = "33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff";
  const std::string FormSet = "81 4a 6f 2d c5 93 07 4e b1 4a 6c 2e 8f 05 d3 97";
  const std::string Option = "09 07 06 00 00 00 01";
  const std::string Default = "5b 06 00 00 00 00";
  const std::string Ref = "01 00 02 00 00 20 00 00 00 00 00";
  const std::string Zero16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  std::vector<std::string> Lines = {
      "new: capacity 512 used 0",
      "after 600: capacity 1624 used 600",
      "huge: 0 capacity 1624 used 600",
      // The END still fits; the scoped one-of and the text would need the stream to grow.
      "exhausted: end 1 one-of 0 text 0 capacity 512 used 512",
      "released: one-of 1 used 538",
      "end: 29 02",
      "option u16: 09 08 34 12 30 01 c3 b2",
      "option date: 09 0a 01 00 10 06 05 04 03 02",
      "option type 8: none",
      "guid: 5f 18 " + Store + " 01 00 00 00 00 ee",
      "guid 17: none",
      "guid 128: none",
      "label: 5f 15 " + Ext + " 00 ff ff",
      "action: 0c 0f 08 00 09 00 00 10 00 00 00 00 04 55 00",
      "subtitle: 02 87 13 00 00 00 01",
      "goto: 0f 0f 03 00 04 00 01 20 00 00 00 00 04 22 00",
      "goto plain: 0f 0f " + Ref + " 00 00",
      "goto question: 0f 11 " + Ref + " 05 00 07 00",
      "goto formset: 0f 21 " + Ref + " 00 00 00 00 " + FormSet,
      "goto path only: 0f 23 " + Ref + " 00 00 00 00 " + Zero16 + " 09 00",
      "text: 03 08 01 00 02 00 03 00",
      "checkbox: 06 0e 01 00 02 00 10 00 01 00 04 00 10 01",
      "checkbox scoped: 06 8e 01 00 02 00 11 00 01 00 05 00 00 00 " + Default + " 29 02",
      "numeric 0: 17",
      "numeric 1: 20",
      "numeric 2: 26",
      "numeric 3: 38",
      "numeric u16: 07 14 01 00 02 00 21 00 01 00 02 00 00 01 01 00 f4 01 05 00",
      "string: 1c 10 01 00 02 00 30 00 01 00 06 00 00 02 14 01",
      "one-of: 05 9a 01 00 02 00 40 00 01 00 07 00 04 02 00 00 00 00 00 00 00 00 00 00 00 00 " +
          Option + " " + Default + " 29 02",
      "ordered list: 23 8f 01 00 02 00 50 00 01 00 08 00 00 04 03 " + Option + " 29 02",
  };
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    harness::ProcessResult R = RunApp(App, "stream");
    std::vector<std::string> Expected;
    for (const std::string &Line : Lines) {
      // Byte lines are written in lower case here.
      size_t Colon = Line.find(": ");
      bool Bytes = Line.size() >= Colon + 5 && std::isxdigit(uint8_t(Line[Colon + 2])) &&
                   std::isxdigit(uint8_t(Line[Colon + 3])) && Line[Colon + 4] == ' ';
      Expected.push_back(Bytes ? Line.substr(0, Colon + 2) + Upper(Line.substr(Colon + 2)) : Line);
    }
    ExpectLines(R, Expected);
  }
}

TEST(HiiFormsImage, PackageListHandlesAndCollectedFormSets) {
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    ExpectLines(RunApp(App, "handles"),
                {"all: listed 1, more than one 1", "by guid: 1, ours 1",
                 // No package list has the GUID: NULL, not an empty array.
                 "unknown guid: 0", "guid of second list: Success 1", "collected: Success 39",
                 "collected from two packages: Success 78", "second formset: 55 bytes, classes 2"});
  }
}

TEST(HiiFormsImage, LabelReplacementWithAndWithoutAnEndLabel) {
  const std::string Tail = " LFFFF 0C 06 29 29";
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    ExpectLines(RunApp(App, "splice"),
                {"built: 0E 24 01 L1000" + Tail, "replace: Success", "replace again: Success",
                 // The second replacement removed what the first put between the labels.
                 "between labels: 0E 24 01 L1000 T6" + Tail, "insert: Success",
                 "insert again: Success",
                 // Without an end label nothing is dropped.
                 "inserted twice: 0E 24 01 L1000 T7 T7 T6" + Tail, "replace after inserts: Success",
                 "replaced: 0E 24 01 L1000 T6" + Tail, "other form: Not Found",
                 "other formset: Not Found", "no start label: Not Found", "no end label: Not Found",
                 "unchanged: 0E 24 01 L1000 T6" + Tail});
  }
}

TEST(HiiFormsImage, MalformedFormsPackagesAreWalkedSafely) {
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    // The formset claims three class GUIDs it does not hold: 23 bytes are collected.
    ExpectLines(RunApp(App, "hostile"),
                {"zero length: published 1 collect Success 23 replace Not Found",
                 "one byte: published 1 collect Success 23 replace Not Found",
                 "zero length first: published 1 collect Not Found 0 replace Not Found",
                 "past the package: published 1 collect Success 23 replace Not Found",
                 "label cut off: published 1 collect Success 23 replace Not Found"});
  }
}

TEST(HiiFormsImage, BrowserVarstoreDataRoundTripFromACallback) {
  for (const std::string &App : harness::ImageForms("hiiformsapp")) {
    SCOPED_TRACE(App);
    ExpectLines(RunApp(App, "browser", "pick 0x100\n"),
                {"outside a form: 0", "fetch: 1", "pending: 11 22 33 44 55 66 77 88",
                 "store part: 1 fetch 1", "pending: 11 22 A2 A3 55 66 77 88", "store all: 1",
                 "other name: 0",
                 // The form's one question (the checkbox at offset 0) is what the browser
                 // submits.
                 "routed: 01 22 33 44 55 66 77 88", "SendForm: Success",
                 "stored: 01 22 33 44 55 66 77 88"});
  }
}

} // namespace
