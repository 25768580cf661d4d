// The two image forms of one deliverable: both start in the hosted platform and print through
// ConOut; the PE32+ form has the right subsystem, base relocations, no imports and no static
// initialisers; the string packages generated for it decode back to every text.
#include "pi/PeimEntry.h"
#include "platform/loader/ImageFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the built images from outside, by running them with fwrun and reading what llvm-readobj
// says of them, and from inside, by loading them into this process with the platform loader. Tests
// that cover both forms start with the .so and add the .efi when HaveImages finds it. The string
// package list goes through Decode, once from the generated file and once from each loaded image,
// and ExpectHelloStrings holds both to the same texts.
const std::string kImg = FW_IMG_DIR;
const std::string kBin = FW_BINARY_DIR;

struct RunResult {
  // Stays -1 when the command could not be started; a command ended by a signal gives -1 too.
  int Exit = -1;
  std::string Out;
};

// Runs Command through the shell and captures its standard output; a caller that wants error
// messages in Out adds "2>&1". A program the shell cannot find shows up as exit 127, not -1.
RunResult RunCommand(const std::string &Command) {
  RunResult R;
  FILE *P = popen(Command.c_str(), "r");
  if (P == nullptr) {
    return R;
  }
  std::array<char, 4096> Buf;
  size_t N;
  // Reading to the end before pclose keeps a command with much output from blocking on a full
  // pipe.
  while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) {
    R.Out.append(Buf.data(), N);
  }
  int Status = pclose(P);
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return R;
}

// hello.efi stands for the whole PE32+ set: when it is readable, the tests expect testpeim.efi as
// well.
bool HaveImages() {
  return access((kImg + "/hello.efi").c_str(), R_OK) == 0;
}

TEST(ImageForms, BothFormsPrintThroughConOut) {
  std::vector<std::string> Forms = {kImg + "/hello.so"};
  if (HaveImages()) {
    Forms.push_back(kImg + "/hello.efi");
  }
  for (const auto &Path : Forms) {
    RunResult R = RunCommand(kBin + "/bin/fwrun " + Path);
    EXPECT_EQ(R.Exit, 0) << Path;
    EXPECT_EQ(R.Out, "Hello from a UEFI image\r\n") << Path;
  }
}

TEST(ImageForms, RunnerRefusesWhatIsNotAnImage) {
  RunResult Missing = RunCommand(kBin + "/bin/fwrun /nonexistent.efi 2>&1");
  EXPECT_EQ(Missing.Exit, 2);
  EXPECT_NE(Missing.Out.find("No such file"), std::string::npos) << Missing.Out;
  // A file that exists but holds text gets past opening, so the refusal comes from the format
  // check.
  RunResult Text = RunCommand(kBin + "/bin/fwrun " FW_SOURCE_DIR "/CMakeLists.txt 2>&1");
  EXPECT_EQ(Text.Exit, 2);
  EXPECT_NE(Text.Out.find("not a PE image"), std::string::npos) << Text.Out;
}

TEST(ImageForms, PeImageHeadersAreThoseOfAnEfiApplication) {
  if (!HaveImages()) {
    GTEST_SKIP() << "images not built";
  }
  std::string Efi = kImg + "/hello.efi";
  RunResult H = RunCommand("llvm-readobj --file-headers " + Efi);
  ASSERT_EQ(H.Exit, 0);
  // 0x20B is the optional header magic of PE32+, the 64-bit form.
  EXPECT_NE(H.Out.find("Magic: 0x20B"), std::string::npos);
  EXPECT_NE(H.Out.find("IMAGE_SUBSYSTEM_EFI_APPLICATION (0xA)"), std::string::npos);

  RunResult Rel = RunCommand("llvm-readobj --coff-basereloc " + Efi);
  ASSERT_EQ(Rel.Exit, 0);
  // DIR64 entries fix up 64-bit absolute addresses, such as the one the greeting pointer in
  // hello's data holds.
  EXPECT_NE(Rel.Out.find("Type: DIR64"), std::string::npos) << Rel.Out;

  // Nothing imported: the image carries its own runtime and no host library.
  RunResult Imp = RunCommand("llvm-readobj --coff-imports " + Efi);
  ASSERT_EQ(Imp.Exit, 0);
  EXPECT_EQ(Imp.Out.find("Import {"), std::string::npos) << Imp.Out;

  // No static initialisers or thread-locals slipped in.
  RunResult Sec = RunCommand("llvm-readobj --sections " + Efi);
  ASSERT_EQ(Sec.Exit, 0);
  EXPECT_EQ(Sec.Out.find(".CRT"), std::string::npos);
  EXPECT_EQ(Sec.Out.find(".tls"), std::string::npos);
  EXPECT_NE(Sec.Out.find(".reloc"), std::string::npos);
  EXPECT_NE(Sec.Out.find(".rsrc"), std::string::npos);
}

TEST(ImageForms, PeimIsABootServiceDriverImageEnteredWithItsFileHandle) {
  std::vector<std::string> Forms = {kImg + "/testpeim.so"};
  if (HaveImages()) {
    Forms.push_back(kImg + "/testpeim.efi");
    RunResult H = RunCommand("llvm-readobj --file-headers " + kImg + "/testpeim.efi");
    EXPECT_NE(H.Out.find("IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)"), std::string::npos);
  }
  for (const auto &Path : Forms) {
    platform::ImageFile Image;
    std::string Error;
    ASSERT_TRUE(platform::LoadImageFromPath(Path, Image, Error)) << Error;
    // The same value as 0xB in the header dump above, here expected of the .so form too.
    EXPECT_EQ(Image.Subsystem, 11);
    // The PEIM entry takes (file handle, PEI services); the marker is reached through a
    // relocated pointer, so success also shows the relocations were applied.
    auto Entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Image.Entry);
    // Any non-null address will do as the handle, since PeimMain just compares it with null.
    int FileHandle = 0;
    EXPECT_EQ(Entry(&FileHandle, nullptr), EFI_SUCCESS) << Path;
    EXPECT_EQ(Entry(nullptr, nullptr), EFI_INVALID_PARAMETER) << Path;
    // Entry points into the loaded image, so both calls must come before the unload.
    platform::UnloadImageFile(Image);
  }
}

// A reader of the HII package-list format, independent of the generator.
struct DecodedList {
  std::array<uint8_t, 16> Guid{};
  std::map<std::string, std::vector<std::u16string>> Strings; // language -> texts by id - 1
  // The string id of the language's own name: id 4 is the text at index 3.
  std::map<std::string, uint16_t> LanguageName;
  // Set when the end package is 4 bytes long and finishes exactly at the end of the data. A list
  // without one leaves Error empty, so both fields need checking.
  bool EndSeen = false;
  std::string Error;
};

// Copies instead of casting because values can lie at odd offsets: with a 52-byte header the first
// block's type byte is at 52 and its text starts at 53.
template <typename T> T Get(const uint8_t *P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// Walks the packages after the list header and collects the texts of each string package by
// language; packages of other types are stepped over. On a format error it returns at once with
// Error set and whatever was decoded so far.
DecodedList Decode(const uint8_t *Data, size_t Size) {
  DecodedList D;
  // 24 bytes is the smallest list: a 16-byte GUID, a 4-byte length and a 4-byte end package.
  if (Size < 24) {
    D.Error = "short";
    return D;
  }
  std::memcpy(D.Guid.data(), Data, 16);
  uint32_t Length = Get<uint32_t>(Data + 16);
  if (Length != Size) {
    D.Error = "package list length " + std::to_string(Length) + " != " + std::to_string(Size);
    return D;
  }
  size_t Pos = 20;
  while (Pos + 4 <= Size) {
    uint32_t Hdr = Get<uint32_t>(Data + Pos);
    // The low 24 bits are the length, header included, and the top 8 the type: 0xDF000004 is an
    // end package of 4 bytes.
    uint32_t PkgLen = Hdr & 0xFFFFFF;
    uint8_t Type = uint8_t(Hdr >> 24);
    // A length under 4 could leave Pos where it is and loop forever; one past Size would read
    // beyond the data.
    if (PkgLen < 4 || Pos + PkgLen > Size) {
      D.Error = "bad package length";
      return D;
    }
    if (Type == 0xDF) {
      D.EndSeen = PkgLen == 4 && Pos + 4 == Size;
      break;
    }
    if (Type == 0x04) {
      const uint8_t *P = Data + Pos;
      uint32_t HdrSize = Get<uint32_t>(P + 4);
      uint32_t InfoOffset = Get<uint32_t>(P + 8);
      uint16_t NameId = Get<uint16_t>(P + 44);
      std::string Lang(reinterpret_cast<const char *>(P + 46));
      // The header is 46 fixed bytes plus the language and its terminator, 52 for "en-US", and the
      // string blocks must follow it directly.
      if (HdrSize != 46 + Lang.size() + 1 || InfoOffset != HdrSize) {
        D.Error = "bad string package header";
        return D;
      }
      D.LanguageName[Lang] = NameId;
      // A second package for the same language would append here, continuing the ids of the first.
      auto &Texts = D.Strings[Lang];
      size_t B = InfoOffset;
      while (B < PkgLen && P[B] != 0x00) {
        // 0x14 is a single UCS-2 string. Other block types are refused, not skipped, because their
        // length is not worked out here.
        if (P[B] != 0x14) {
          D.Error = "unexpected block type";
          return D;
        }
        ++B;
        std::u16string S;
        while (B + 2 <= PkgLen && Get<uint16_t>(P + B) != 0) {
          S += char16_t(Get<uint16_t>(P + B));
          B += 2;
        }
        // Steps over the terminator to the next block's type byte. "Hello\r\n" takes 17 bytes in
        // all: 1 for the type, 14 of text and 2 for the zero.
        B += 2;
        Texts.push_back(S);
      }
    }
    Pos += PkgLen;
  }
  return D;
}

// A failed ASSERT leaves this function but not its caller, so the image test still goes on to
// unload its image.
void ExpectHelloStrings(const DecodedList &D) {
  ASSERT_EQ(D.Error, "");
  EXPECT_TRUE(D.EndSeen);
  const uint8_t Guid[16] = {0x36, 0x8d, 0x0b, 0x6d, 0x1b, 0x6c, 0x0a, 0x4e,
                            0x9f, 0x4b, 0x2a, 0x8c, 0x3e, 0x61, 0xd0, 0xa4};
  EXPECT_EQ(std::memcmp(D.Guid.data(), Guid, 16), 0);
  // Asserted because the lookups with at() below throw for a language that is absent.
  ASSERT_EQ(D.Strings.size(), 2u);
  const std::vector<std::u16string> En = {u"Hello\r\n", u"He said \"yes\"\ttab", u"first second",
                                          u"English"};
  // A text missing in French falls back to the English one.
  const std::vector<std::u16string> Fr = {u"Bonjour\r\n", u"He said \"yes\"\ttab",
                                          u"premier second", u"Fran\u00e7ais"};
  EXPECT_EQ(D.Strings.at("en-US"), En);
  EXPECT_EQ(D.Strings.at("fr-FR"), Fr);
  EXPECT_EQ(D.LanguageName.at("en-US"), 4);
  EXPECT_EQ(D.LanguageName.at("fr-FR"), 4);
}

// Decodes the generator's file directly, so a generation error shows apart from one in embedding
// the list in an image.
TEST(StringPackages, GeneratedPackageListDecodesToEveryStringInEveryLanguage) {
  std::vector<uint8_t> Data;
  std::string Error;
  ASSERT_TRUE(
      platform::ReadWholeFile(FW_GEN_DIR "/tests/build/hello/HelloStrings.hpl", Data, Error))
      << Error;
  ExpectHelloStrings(Decode(Data.data(), Data.size()));
}

TEST(StringPackages, BothImageFormsCarryThePackageListAsTheirResource) {
  std::vector<std::string> Forms = {kImg + "/hello.so"};
  if (HaveImages()) {
    Forms.push_back(kImg + "/hello.efi");
  }
  for (const auto &Path : Forms) {
    platform::ImageFile Image;
    std::string Error;
    ASSERT_TRUE(platform::LoadImageFromPath(Path, Image, Error)) << Error;
    // Decode reads through this pointer without a null check, and the list has to be decoded
    // before the image is unloaded.
    ASSERT_NE(Image.HiiPackageList, nullptr) << Path;
    ExpectHelloStrings(Decode(Image.HiiPackageList, Image.HiiPackageListSize));
    platform::UnloadImageFile(Image);
  }
}

} // namespace
