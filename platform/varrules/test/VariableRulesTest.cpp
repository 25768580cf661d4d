// The variable rules protocol on a started platform: entries registered through it decide what
// SetVariable accepts.
#include "uefi/protocol/VariableRules.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests register packed rule entries through the rules protocol and then judge them by the
// status that SetVariable returns. The fixture configures the runtime and creates a platform
// before it looks up the protocol, so each test begins without rules. Entry builds the raw bytes,
// Register passes them on, and Set writes filler data under the same vendor GUID that the entries
// carry. A test that needs another platform replaces P, and Set follows it because it goes through
// P.
constexpr EFI_GUID kVendor = {
    0x3c1f7a52, 0x90d4, 0x4e6b, {0x8a, 0x11, 0x5d, 0x2e, 0x70, 0x9c, 0x43, 0xb8}};
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::vector<uint8_t> Entry(const std::u16string *Name, UINT32 Min, UINT32 Max, UINT32 Required,
                           UINT32 Forbidden, UINT8 Lock) {
  VariableRuleEntry Head{};
  Head.Version = VARIABLE_RULE_ENTRY_VERSION;
  Head.NameOffset = sizeof(Head);
  Head.VendorGuid = kVendor;
  Head.MinimumSize = Min;
  Head.MaximumSize = Max;
  Head.RequiredAttributes = Required;
  Head.ForbiddenAttributes = Forbidden;
  Head.LockKind = Lock;
  // The name is counted with its NUL, two bytes per character: "X" takes 4 bytes. A null Name adds
  // nothing, so the entry ends with its head and covers the whole vendor GUID.
  size_t NameBytes = Name != nullptr ? (Name->size() + 1) * 2 : 0;
  Head.Size = UINT16(sizeof(Head) + NameBytes);
  std::vector<uint8_t> Bytes(Head.Size + 1); // one spare byte: entries need not be aligned
  std::memcpy(Bytes.data() + 1, &Head, sizeof(Head));
  if (Name != nullptr) {
    std::memcpy(Bytes.data() + 1 + sizeof(Head), Name->c_str(), NameBytes);
  }
  return Bytes;
}

struct VariableRulesTest : ::testing::Test {
  platform::Platform *P = nullptr;
  VARIABLE_RULES_PROTOCOL *Rules = nullptr;
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    P = &platform::CreatePlatform();
    VOID *Interface = nullptr;
    ASSERT_EQ(P->BootServices.LocateProtocol(&VARIABLE_RULES_PROTOCOL_GUID, nullptr, &Interface),
              EFI_SUCCESS);
    Rules = static_cast<VARIABLE_RULES_PROTOCOL *>(Interface);
    EXPECT_EQ(Rules->Revision, VARIABLE_RULES_PROTOCOL_REVISION);
  }
  EFI_STATUS Register(const std::vector<uint8_t> &Bytes) {
    // Skips the spare first byte that Entry puts in front; every entry handed over here must
    // therefore come from Entry or keep its layout.
    return Rules->RegisterRule(reinterpret_cast<const VariableRuleEntry *>(Bytes.data() + 1));
  }
  EFI_STATUS Set(const char16_t *Name, UINT32 Attributes, UINTN Size) {
    // Size 0 yields an empty buffer, which together with attributes 0 is how the tests ask for a
    // delete.
    std::vector<uint8_t> Data(Size, 0x5A);
    return P->RuntimeServices.SetVariable(Name, &kVendor, Attributes, Size, Data.data());
  }
};

TEST_F(VariableRulesTest, ALockedVariableMayBeCreatedOnceAndThenNeitherChangedNorDeleted) {
  std::u16string Name = u"Locked";
  ASSERT_EQ(Register(Entry(&Name, 0, VARIABLE_RULE_NO_MAXIMUM_SIZE, 0, 0, VARIABLE_RULE_LOCK_NOW)),
            EFI_SUCCESS);
  // A second rule for the same name is refused, so a lock cannot be loosened by registering a
  // milder rule over it.
  EXPECT_EQ(Register(Entry(&Name, 0, 10, 0, 0, VARIABLE_RULE_NO_LOCK)), EFI_ALREADY_STARTED);
  EXPECT_EQ(Set(u"Locked", kBsRt, 8), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Locked", kBsRt, 9), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Locked", 0, 0), EFI_WRITE_PROTECTED);
  // The control case: a name without a rule can still be created and deleted under the same vendor
  // GUID.
  EXPECT_EQ(Set(u"Other", kBsRt, 8), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Other", 0, 0), EFI_SUCCESS);

  // A new platform starts without rules.
  std::string Error;
  ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
  // Only P moves to the new platform; Rules still points at the interface of the first one, so
  // nothing may be registered through it from here on.
  P = &platform::CreatePlatform();
  EXPECT_EQ(Set(u"Locked", kBsRt, 8), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Locked", kBsRt, 9), EFI_SUCCESS);
}

TEST_F(VariableRulesTest, SizeAndAttributeConstraintsApplyToWritesNotDeletes) {
  std::u16string Name = u"Sized";
  ASSERT_EQ(Register(Entry(&Name, 2, 4, EFI_VARIABLE_RUNTIME_ACCESS, EFI_VARIABLE_NON_VOLATILE,
                           VARIABLE_RULE_NO_LOCK)),
            EFI_SUCCESS);
  // Each refused row breaks exactly one constraint. The rows run in order: the 4-byte write
  // creates the variable that the last row deletes, although size 0 is below the minimum of 2 and
  // the required attribute is absent.
  struct Case {
    const char *What;
    UINT32 Attributes;
    UINTN Size;
    EFI_STATUS Expected;
  } Cases[] = {
      {"too small", kBsRt, 1, EFI_INVALID_PARAMETER},
      {"too large", kBsRt, 5, EFI_INVALID_PARAMETER},
      {"missing a required attribute", EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, EFI_INVALID_PARAMETER},
      {"with a forbidden attribute", kBsRt | EFI_VARIABLE_NON_VOLATILE, 3, EFI_INVALID_PARAMETER},
      {"within the rule", kBsRt, 4, EFI_SUCCESS},
      {"a delete", 0, 0, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Set(u"Sized", C.Attributes, C.Size), C.Expected) << C.What;
  }
}

TEST_F(VariableRulesTest, ANamelessRuleCoversTheWholeNamespace) {
  ASSERT_EQ(Register(Entry(nullptr, 0, 3, 0, 0, VARIABLE_RULE_NO_LOCK)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Any", kBsRt, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Any", kBsRt, 3), EFI_SUCCESS);
  const EFI_GUID Elsewhere = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  uint8_t Data[8] = {};
  EXPECT_EQ(P->RuntimeServices.SetVariable(u"Any", &Elsewhere, kBsRt, 8, Data), EFI_SUCCESS);
}

TEST_F(VariableRulesTest, MalformedEntriesAreRefused) {
  std::u16string Name = u"X";
  // Changes only the head of an otherwise valid entry. The head is copied out and back because it
  // lies unaligned in the byte vector.
  auto WithHead = [&](auto Change) {
    auto Bytes = Entry(&Name, 0, 10, 0, 0, VARIABLE_RULE_NO_LOCK);
    VariableRuleEntry Head;
    std::memcpy(&Head, Bytes.data() + 1, sizeof(Head));
    Change(Head);
    std::memcpy(Bytes.data() + 1, &Head, sizeof(Head));
    return Register(Bytes);
  };
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.Version = 2; }), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.Size = 40; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.NameOffset = 50; }), EFI_INVALID_PARAMETER);
  // One byte less leaves 3 bytes for a name that needs 4, which cuts its NUL in half.
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.Size -= 1; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.MinimumSize = 11; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.LockKind = 3; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WithHead([](VariableRuleEntry &H) { H.LockKind = 2; }), EFI_UNSUPPORTED);
  std::u16string NoNul = u"AB";
  auto Bytes = Entry(&NoNul, 0, 10, 0, 0, 0);
  // The last two bytes are the NUL character, and this sets its low byte, so the name runs to the
  // end of the entry unterminated.
  Bytes[Bytes.size() - 2] = 'C'; // the NUL overwritten
  EXPECT_EQ(Register(Bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules->RegisterRule(nullptr), EFI_INVALID_PARAMETER);
  // Starts as TRUE so that the later check proves the call wrote the answer.
  BOOLEAN Disabled = TRUE;
  EXPECT_EQ(Rules->AreRulesDisabled(&Disabled), EFI_SUCCESS);
  EXPECT_FALSE(Disabled);
  EXPECT_EQ(Rules->DisableRules(), EFI_UNSUPPORTED);
}

} // namespace
