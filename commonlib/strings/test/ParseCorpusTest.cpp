// The address, GUID and number parsers against the results Python's ipaddress, uuid and int
// give for a generated corpus (see make_parse_corpus.py).
#include "commonlib/strings/AddressParse.h"
#include "commonlib/strings/HexParse.h"
#include "commonlib/strings/NumberParse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Replays every row of a tab-separated corpus through the parser for its kind and compares the
// outcome with the recorded columns. LoadCorpus splits each line into a CorpusCase and decodes the
// text column from hex; RunKind picks the rows of one kind, widens their text and passes it to a
// check. CheckAddress, CheckNumber and the GUID lambda return an empty string for agreement or a
// reason for the mismatch, which RunKind counts and prints.
std::string FromHex(const std::string &Hex) {
  std::string Out;
  // "-" is how the column spells an empty text.
  if (Hex == "-") {
    return Out;
  }
  // The bound keeps pairs whole: "3a2" yields one byte, 0x3A, and drops the odd digit.
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Out.push_back(char(std::stoi(Hex.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

// Makes one code unit per byte, so an offset in the wide text equals the offset in the corpus
// text.
std::u16string Widen(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

struct CorpusCase {
  std::string Kind, Text;
  // The first column is a flag; the rest depend on Kind: bytes and prefix for addresses, bytes for
  // GUIDs, value and end offset for numbers.
  std::vector<std::string> Fields; // the columns after the text
};

std::vector<CorpusCase> LoadCorpus() {
  // A file that does not open gives an empty vector, which RunKind reports.
  std::ifstream In(FW_PARSE_CORPUS);
  std::vector<CorpusCase> Cases;
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Columns(Line);
    CorpusCase C;
    std::string TextHex, Field;
    std::getline(Columns, C.Kind, '\t');
    std::getline(Columns, TextHex, '\t');
    C.Text = FromHex(TextHex);
    // An empty last column would add no field, so an absent value needs a written mark such as
    // "-".
    while (std::getline(Columns, Field, '\t')) {
      C.Fields.push_back(Field);
    }
    Cases.push_back(C);
  }
  return Cases;
}

// Counts the cases of Kind that Check accepts; prints the first few that it does not.
template <typename CheckFn> void RunKind(const char *Kind, CheckFn Check) {
  // A function template has one static per instantiation and each lambda is its own type, so each
  // test reads the corpus once for itself.
  static const std::vector<CorpusCase> Cases = LoadCorpus();
  ASSERT_FALSE(Cases.empty()) << "corpus missing: " << FW_PARSE_CORPUS;
  int Seen = 0, Wrong = 0;
  for (const auto &C : Cases) {
    if (C.Kind != Kind) {
      continue;
    }
    ++Seen;
    std::string Why = Check(Widen(C.Text), C.Fields);
    // Wrong rises only for a mismatch, and goes on rising after the tenth, when printing stops.
    if (!Why.empty() && ++Wrong <= 10) {
      ADD_FAILURE() << Kind << " \"" << C.Text << "\": " << Why;
    }
  }
  // Without a floor, a kind missing from the corpus would pass with no mismatches.
  EXPECT_GT(Seen, 100);
  EXPECT_EQ(Wrong, 0) << "of " << Seen;
}

std::string Hex(const UINT8 *Bytes, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += Digits[Bytes[I] >> 4];
    Out += Digits[Bytes[I] & 15];
  }
  return Out;
}

using AddressParser = EFI_STATUS (*)(const CHAR16 *, const CHAR16 **, UINT8 *, UINT8 *);

// A whole-text address verdict, bytes and prefix against the corpus columns.
template <size_t Size>
std::string CheckAddress(AddressParser Parse, const std::u16string &Text,
                         const std::vector<std::string> &Want) {
  UINT8 Address[Size];
  std::memset(Address, 0xEE, Size);
  UINT8 Prefix = 0xEE;
  const CHAR16 *End = nullptr;
  EFI_STATUS Status = Parse(Text.c_str(), &End, Address, &Prefix);
  // The parsers succeed on a valid start: "1.2.3.4.5" stops at offset 7 of 9. Only a parse that
  // reaches the end counts as accepted.
  bool Accepted = Status == EFI_SUCCESS && End == Text.c_str() + Text.size();
  if (Accepted != (Want[0] == "1")) {
    return Accepted ? "accepted, Python refuses" : "refused, Python accepts";
  }
  if (!Accepted) {
    return "";
  }
  if (Hex(Address, Size) != Want[1]) {
    return "address " + Hex(Address, Size) + ", Python " + Want[1];
  }
  std::string Got = Prefix == kNoPrefixLength ? "-" : std::to_string(Prefix);
  return Got == Want[2] ? "" : "prefix " + Got + ", Python " + Want[2];
}

TEST(ParseCorpus, Ip4TextAgreesWithPythonIpaddress) {
  RunKind("ip4", [](const std::u16string &T, const std::vector<std::string> &W) {
    return CheckAddress<4>(ParseIp4Text, T, W);
  });
}

TEST(ParseCorpus, Ip6TextAgreesWithPythonIpaddress) {
  RunKind("ip6", [](const std::u16string &T, const std::vector<std::string> &W) {
    return CheckAddress<16>(ParseIp6Text, T, W);
  });
}

TEST(ParseCorpus, GuidTextAgreesWithPythonUuid) {
  // The return type is spelled out because the branches return both literals and std::string.
  RunKind("guid", [](const std::u16string &T, const std::vector<std::string> &W) -> std::string {
    EFI_GUID Guid;
    std::memset(&Guid, 0xEE, sizeof(Guid));
    EFI_GUID Before = Guid;
    // No end pointer comes back, so the verdict rests on the status alone.
    EFI_STATUS Status = ParseGuidText(T.c_str(), &Guid);
    if ((Status == EFI_SUCCESS) != (W[0] == "1")) {
      return Status == EFI_SUCCESS ? "accepted, Python refuses" : "refused, Python accepts";
    }
    if (Status != EFI_SUCCESS) {
      if (Status != EFI_UNSUPPORTED || std::memcmp(&Guid, &Before, sizeof(Guid)) != 0) {
        return "refusal changed the GUID or gave another status";
      }
      return "";
    }
    // These are the bytes in memory: on a little-endian host a first field of 8BE4DF61 reads
    // 61dfe48b.
    std::string Got = Hex(reinterpret_cast<const UINT8 *>(&Guid), sizeof(Guid));
    return Got == W[1] ? "" : "bytes " + Got + ", Python " + W[1];
  });
}

using NumberParser = EFI_STATUS (*)(const CHAR16 *, const CHAR16 **, UINT64 *);

std::string CheckNumber(NumberParser Parse, const std::u16string &Text,
                        const std::vector<std::string> &Want) {
  // A marker value, so that a parser that stores nothing is noticed.
  UINT64 Value = 12345;
  const CHAR16 *End = nullptr;
  EFI_STATUS Status = Parse(Text.c_str(), &End, &Value);
  // Here "1" marks an overflow, not an accepted text as in CheckAddress.
  EFI_STATUS Expected = Want[0] == "1" ? EFI_UNSUPPORTED : EFI_SUCCESS;
  std::ostringstream Why;
  if (Status != Expected) {
    Why << "status " << std::hex << Status << " ";
  }
  // The value is compared after an overflow too, since the parser then stores all ones.
  if (std::to_string(Value) != Want[1]) {
    Why << "value " << Value << ", Python " << Want[1] << " ";
  }
  if (std::to_string(End - Text.c_str()) != Want[2]) {
    Why << "end " << (End - Text.c_str()) << ", expected " << Want[2];
  }
  return Why.str();
}

TEST(ParseCorpus, DecimalAgreesWithPythonInt) {
  RunKind("dec", [](const std::u16string &T, const std::vector<std::string> &W) {
    return CheckNumber(ParseWideDecimal, T, W);
  });
}

TEST(ParseCorpus, HexadecimalAgreesWithPythonInt) {
  RunKind("hex", [](const std::u16string &T, const std::vector<std::string> &W) {
    return CheckNumber(ParseWideHex, T, W);
  });
}

} // namespace
