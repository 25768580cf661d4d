// Help retrieval against the stand-in shell: registered pages, ".man" files in either encoding,
// the search going on to an image of the manual's name, sections, comments and long lines.
#include "shell/core/help/HelpRetrieval.h"

#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/Pool.h"
#include "shell/core/help/test/HelpPagesStrings.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/test/SupportFixture.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Checks help lookup from outside, mainly through ShellGetHelpText, with files and shell variables
// held by the fixture's shell. The small helpers build file contents as bytes and turn a returned
// pool string into a std::u16string while freeing it. SetUp has to run the HII lookup and the
// registry constructor before a test registers a command, and it points the path variable at
// fs0:\man, where the tests put their pages. The image step shows only through gImagePaths, filled
// by a replaced protocol member that finds no device path.
Bytes Ascii(const std::string &Text) {
  return Bytes(Text.begin(), Text.end());
}

// Puts the mark FF FE first and then each unit with its low byte first, so u'A' (0x0041) becomes
// 41 00.
Bytes Ucs2WithMark(const std::u16string &Text) {
  Bytes Out = {0xFF, 0xFE};
  for (char16_t C : Text) {
    Out.push_back(uint8_t(C));
    Out.push_back(uint8_t(C >> 8));
  }
  return Out;
}

// Takes ownership of Text and frees it. A null pointer becomes the visible text "<null>", so a
// failure row can check with the same comparison that no string came back.
std::u16string Take(CHAR16 *Text) {
  if (Text == nullptr) {
    return u"<null>";
  }
  std::u16string S = reinterpret_cast<const char16_t *>(Text);
  ReleasePool(Text);
  return S;
}

SHELL_STATUS EFIAPI NoHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return SHELL_SUCCESS;
}
const CHAR16 *EFIAPI ShellCommandsManual() {
  return u"ShellCommands";
}

// At namespace scope because the lambda in SetUp has to convert to a plain function pointer and so
// cannot capture anything.
std::vector<std::u16string> gImagePaths;

struct HelpTest : shelltest::SupportFixture {
  void SetUp() override {
    StartWithShell();
    ASSERT_EQ(FindHiiProtocols(Image, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(CommandRegistryConstructor(Image, &P->SystemTable), EFI_SUCCESS);
    Shell->Variables[u"cwd"] = u"fs0:\\";
    Shell->Variables[u"path"] = u"fs0:\\man";
    // The vector outlives each fixture, so paths recorded by an earlier test would otherwise be
    // counted in this one.
    gImagePaths.clear();
    // Returning null ends the image step without loading anything, while the recorded path still
    // shows that the search got that far.
    Shell->Protocol.GetDevicePathFromFilePath = [](const CHAR16 *Path)
                                                    EFIAPI -> EFI_DEVICE_PATH_PROTOCOL * {
      gImagePaths.emplace_back(reinterpret_cast<const char16_t *>(Path));
      return nullptr;
    };
  }
  void TearDown() override {
    // Runs before the base TearDown because it still needs the fixture's Image and system table.
    CommandRegistryDestructor(Image, &P->SystemTable);
    SupportFixture::TearDown();
  }
  void RegisterLs() {
    EFI_HII_HANDLE Hii =
        PublishHiiPackageList(&HelpPagesPackageListGuid, Image,
                              reinterpret_cast<const HiiPackageBlock *>(HelpPagesStringPackages),
                              static_cast<const HiiPackageBlock *>(nullptr));
    ASSERT_NE(Hii, nullptr);
    ASSERT_EQ(
        AddCommandToRegistry(u"ls", NoHandler, ShellCommandsManual, 0, u"", TRUE, Hii, STR_HELP_LS),
        EFI_SUCCESS);
  }
  std::u16string Help(const CHAR16 *Command, const CHAR16 *Sections,
                      EFI_STATUS Expected = EFI_SUCCESS) {
    CHAR16 *Text = nullptr;
    // EXPECT rather than ASSERT lets the helper go on to Take, which frees the text even when the
    // status is wrong.
    EXPECT_EQ(ShellGetHelpText(Command, Sections, &Text), Expected);
    return Take(Text);
  }
};

struct SectionCase {
  const CHAR16 *Sections;
  EFI_STATUS Status;
  const char16_t *Text;
};

TEST_F(HelpTest, RegisteredHelpGivesTheWantedSectionsInTextOrder) {
  RegisterLs();
  // "SYNOPSIS,NAME" gives the same text as "NAME,SYNOPSIS" because the page sets the order, not
  // the request. "NAMES" finds nothing although NAME is a section, so a shared beginning is not a
  // match.
  const SectionCase Cases[] = {
      {u"NAME", EFI_SUCCESS, u"lists a directory.\r\n"},
      {u"NAME,SYNOPSIS", EFI_SUCCESS, u"lists a directory.\r\nls [-r] [dir]\r\n"},
      {u"SYNOPSIS,NAME", EFI_SUCCESS, u"lists a directory.\r\nls [-r] [dir]\r\n"},
      {nullptr, EFI_SUCCESS, u"lists a directory.\r\nls [-r] [dir]\r\n  Shows files.\r\n"},
      {u"NAMES", EFI_NOT_FOUND, u"<null>"},
      {u"EXAMPLES", EFI_NOT_FOUND, u"<null>"},
  };
  for (const SectionCase &Case : Cases) {
    SCOPED_TRACE(&Case - Cases);
    // Asks for "LS" although "ls" was registered, so the command lookup has to ignore case as
    // well.
    EXPECT_EQ(Help(u"LS", Case.Sections, Case.Status), Case.Text);
  }
}

TEST_F(HelpTest, AManFileOnThePathServesAnExternalCommandTypedWithItsSuffix) {
  Shell->AddFile(u"fs0:\\man\\tool.man",
                 Ascii("# tool's page\n  .TH\ttool 1 \"a tool\"\r\n.SH NAME\r\ntool - does it\n"
                       ".SH OPTIONS\n-x  extra\n"));
  EXPECT_EQ(Help(u"tool.EFI", u"NAME"), u"tool - does it\r\n");
  CHAR16 *Text = nullptr;
  // The command is a full path here, and its last element "tool" is what has to match the title.
  EXPECT_EQ(GetManualText(u"tool", u"fs0:\\bin\\tool", u"OPTIONS", &Text), EFI_SUCCESS);
  EXPECT_EQ(Take(Text), u"-x  extra\r\n");
  EXPECT_TRUE(gImagePaths.empty());
}

TEST_F(HelpTest, AUcs2ManFileIsReadAndALongLineIsCut) {
  // Of the 600 characters 511 are kept and the other 89 dropped; "after" must still come out as a
  // line of its own.
  std::u16string Long(600, u'w');
  Shell->AddFile(u"fs0:\\man\\wide.man",
                 Ucs2WithMark(u".TH wide 0 \"wide\"\r\n.SH NAME\r\n" + Long + u"\r\nafter\r\n"));
  EXPECT_EQ(Help(u"wide", nullptr), std::u16string(511, u'w') + u"\r\nafter\r\n");
}

TEST_F(HelpTest, AManFileTitledForAnotherCommandSendsTheSearchOnToTheImage) {
  Shell->AddFile(u"fs0:\\man\\tool2.man", Ascii(".TH tool 0 \"x\"\n.SH NAME\nwrong\n"));
  Shell->AddFile(u"fs0:\\man\\tool2.efi", Ascii("MZ"));
  EXPECT_EQ(Help(u"tool2", u"NAME", EFI_NOT_FOUND), u"<null>");
  ASSERT_EQ(gImagePaths.size(), 1u);
  EXPECT_EQ(gImagePaths[0], u"fs0:\\man\\tool2.efi");
}

TEST_F(HelpTest, TitleNamesMatchWholeAndWithoutCase) {
  struct Case {
    const char *Page;
    const CHAR16 *Command;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {".TH Dup 0 \"x\"\n.SH NAME\nd\n", u"dup", EFI_SUCCESS},
      {".TH dup\n.SH NAME\nd\n", u"dup", EFI_NOT_FOUND}, // nothing after the name
      {".TH du 0 \"x\"\n.SH NAME\nd\n", u"dup", EFI_NOT_FOUND},
      {".TH dupe 0 \"x\"\n.SH NAME\nd\n", u"dup", EFI_NOT_FOUND},
      {".SH NAME\nd\n", u"dup", EFI_NOT_FOUND}, // no title at all
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Page);
    Shell->AddFile(u"fs0:\\man\\dup.man", Ascii(C.Page));
    // Only the status matters here, so the returned text is dropped; Help has already freed the
    // pool string.
    Help(u"dup", nullptr, C.Status);
  }
}

TEST_F(HelpTest, ManualAndImageNamesGetTheirEndings) {
  EXPECT_EQ(Take(MakeManName(u"ls")), u"ls.man");
  EXPECT_EQ(Take(MakeManName(u"ls.man")), u"ls.man");
  // The ending is compared with case, so ".MAN" does not count as present and a second ending is
  // added.
  EXPECT_EQ(Take(MakeManName(u"ls.MAN")), u"ls.MAN.man");
  EXPECT_EQ(Take(MakeEfiName(u"tool")), u"tool.efi");
  EXPECT_EQ(Take(MakeEfiName(u"tool.efi")), u"tool.efi");
  EXPECT_EQ(Take(MakeEfiName(u"tool.man")), u"tool.efi");
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(OpenManFileOnPath(u"", &File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OpenManFileOnPath(u"none.man", &File), EFI_NOT_FOUND);
  CHAR16 *Text = nullptr;
  EXPECT_EQ(GetManualText(nullptr, u"x", nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetManualText(u"x", nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
}

} // namespace
