// Shell variables and aliases over the hosted platform's variable store: what lands in the store
// (attributes and bytes), refused writes that must lose nothing, the in-memory list, snapshots
// and the environment of Execute.
#include "commonlib/memory/Memory.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/test/ShellTestPlatform.h"
#include "tests/harness/Process.h"

#include <map>
#include <stddef.h>

namespace {

using shelltest::Narrow;
using shelltest::Text;

// Runs the shell's environment code against a variable store kept in a scratch directory, and
// compares what the store holds, byte for byte, with what the environment list reports. Expected
// contents are built from Attributes and Ucs2; StoreFile reads the file behind a non-volatile
// variable, while Stored asks the runtime services and so sees volatile ones too. SetDirect writes
// past the shell, which lets a test make the list and the store disagree. Each test starts from a
// cleared shell state and a freshly loaded list.
const std::string kVariableGuid = "158def5a-f656-419c-b027-7a3192c079d2";
const std::string kAliasGuid = "0053d9d6-2659-4599-a26b-ef4536e631a9";

// Bytes of a UCS-2 text, with or without its NUL.
std::string Ucs2(const std::u16string &Text, bool WithNul) {
  std::string Out;
  for (char16_t C : Text) {
    // Low byte first, as UEFI stores text: "a" becomes 61 00.
    Out += char(C & 0xFF);
    Out += char(C >> 8);
  }
  if (WithNul) {
    Out += std::string(2, '\0');
  }
  return Out;
}

// The value's four raw bytes, which lead the variable's file: 3 (non-volatile and boot service)
// gives 03 00 00 00, and 2 (boot service only) gives 02 00 00 00.
std::string Attributes(UINT32 Value) {
  return std::string(reinterpret_cast<char *>(&Value), 4);
}

// Each test owns a scratch directory for its variables. The constructor sets it and the size
// limit, so both are in place before SetUp brings up the platform.
struct EnvironmentTest : shelltest::ShellPlatform {
  harness::ScratchDir Vars;
  EnvironmentTest() {
    Runtime.VariableDir = Vars.Path();
    // Small enough that a long value is refused.
    Runtime.Limits.MaxVariableSize = 2048;
  }
  void SetUp() override {
    // The platform comes first: the registry constructor takes its system table, and loading the
    // list reads its variables.
    ShellPlatform::SetUp();
    // Tests change the startup flags, so the state is cleared for each one.
    CurrentShellState = {};
    ASSERT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
  }
  void TearDown() override {
    // Pool strings and list entries are released while the platform still exists; its own TearDown
    // must stay last.
    FreeLineStringPool();
    FreeEnvironmentList();
    CommandRegistryDestructor(ImageHandle, &P->SystemTable);
    ShellPlatform::TearDown();
  }

  // The store's file of a non-volatile variable; "<none>" when there is none.
  std::string StoreFile(const std::string &Name, const std::string &Guid) {
    std::string Path = Vars / (Name + "-" + Guid);
    return harness::FileExists(Path) ? harness::ReadFile(Path) : "<none>";
  }

  // Attributes and data of a variable as the runtime services report them; "<none>" if absent.
  std::string Stored(const CHAR16 *Name, const EFI_GUID &Guid) {
    UINT32 Attr = 0;
    UINT8 Data[512];
    UINTN Size = sizeof(Data);
    if (P->RuntimeServices.GetVariable(const_cast<CHAR16 *>(Name), &Guid, &Attr, &Size, Data) !=
        EFI_SUCCESS) {
      return "<none>";
    }
    return Attributes(Attr) + std::string(reinterpret_cast<char *>(Data), Size);
  }

  // Plays another agent: the store changes while the environment list learns nothing of it.
  EFI_STATUS SetDirect(const CHAR16 *Name, UINT32 Attr, const std::string &Data) {
    return P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(Name), &SHELL_VARIABLE_GUID, Attr,
                                          Data.size(), const_cast<char *>(Data.data()));
  }

  // The names of the environment list, in order.
  static std::string ListedNames() {
    // Each name is followed by a space, the last one too, so a list of one reads "temp " and an
    // empty list reads "".
    std::string Out;
    const ListLink *List = GetEnvironmentList();
    for (const ListLink *Link = List->Next; Link != List; Link = Link->Next) {
      Out +=
          Narrow(ListRecord<EnvEntry, &EnvEntry::Link>(const_cast<ListLink *>(Link))->Name) + " ";
    }
    return Out;
  }
};

// Follows one variable through creation, a change of volatility and deletion. "fs0:\efi" must be
// stored as 16 bytes, without its NUL.
TEST_F(EnvironmentTest, ShellVariablesAreStoredAsTextWithoutNulUnderTheirAttributes) {
  ASSERT_EQ(ShellSetEnv(u"path", u"fs0:\\efi", FALSE), EFI_SUCCESS);
  EXPECT_EQ(StoreFile("path", kVariableGuid), Attributes(3) + Ucs2(u"fs0:\\efi", false));
  ASSERT_EQ(ShellSetEnv(u"temp", u"x", TRUE), EFI_SUCCESS);
  // A volatile variable has no file, so only the runtime services can show it.
  EXPECT_EQ(StoreFile("temp", kVariableGuid), "<none>");
  EXPECT_EQ(Stored(u"temp", SHELL_VARIABLE_GUID), Attributes(2) + Ucs2(u"x", false));

  UINT32 Attr = 0;
  EXPECT_EQ(Text(ShellGetEnvEx(u"path", &Attr)), u"fs0:\\efi");
  EXPECT_EQ(Attr, 3u);
  EXPECT_EQ(Text(ShellGetEnv(u"PATH")), u"<null>") << "names compare with case";

  // Another volatility replaces the variable; an empty value deletes it.
  ASSERT_EQ(ShellSetEnv(u"path", u"fs1:", TRUE), EFI_SUCCESS);
  // Going from attributes 3 to 2 takes a deletion and a new write, so the file must be gone.
  EXPECT_EQ(StoreFile("path", kVariableGuid), "<none>");
  EXPECT_EQ(Stored(u"path", SHELL_VARIABLE_GUID), Attributes(2) + Ucs2(u"fs1:", false));
  EXPECT_EQ(ShellGetEnvEx(u"path", &Attr), std::u16string(u"fs1:"));
  EXPECT_EQ(Attr, 2u);
  // An empty value takes the deletion branch before Volatile is looked at, so FALSE deletes a
  // volatile variable as well.
  ASSERT_EQ(ShellSetEnv(u"path", u"", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path", SHELL_VARIABLE_GUID), "<none>");
  EXPECT_EQ(ShellGetEnv(u"path"), nullptr);
  EXPECT_EQ(ListedNames(), "temp ");
}

TEST_F(EnvironmentTest, ARefusedWriteKeepsTheOldValueInTheStoreAndInTheList) {
  const std::u16string Long(1100, u'v'); // 2200 bytes: above the store's variable size
  ASSERT_EQ(ShellSetEnv(u"keep", u"old", FALSE), EFI_SUCCESS);
  const std::string Before = StoreFile("keep", kVariableGuid);
  // The two rounds take different paths. FALSE keeps attributes 3 and tries a single overwrite
  // first; TRUE asks for 2, so the old variable is deleted before the long value is refused and
  // has to be written back.
  for (BOOLEAN Volatile : {FALSE, TRUE}) {
    SCOPED_TRACE(Volatile ? "volatile" : "non-volatile");
    EXPECT_TRUE(EFI_ERROR(ShellSetEnv(u"keep", Long.c_str(), Volatile)));
    EXPECT_EQ(StoreFile("keep", kVariableGuid), Before);
    EXPECT_EQ(Stored(u"keep", SHELL_VARIABLE_GUID), Attributes(3) + Ucs2(u"old", false));
    UINT32 Attr = 0;
    EXPECT_EQ(Text(ShellGetEnvEx(u"keep", &Attr)), u"old");
    EXPECT_EQ(Attr, 3u);
  }
  // A new name whose write is refused leaves no trace either.
  EXPECT_TRUE(EFI_ERROR(ShellSetEnv(u"fresh", Long.c_str(), TRUE)));
  EXPECT_EQ(Stored(u"fresh", SHELL_VARIABLE_GUID), "<none>");
  // The entry that was put into the list ahead of the store write must have been removed again.
  EXPECT_EQ(ListedNames(), "keep ");
}

// The list's attributes save reading the store before a write; a store whose variable another
// agent re-created with other attributes still gets the value under the asked attributes.
TEST_F(EnvironmentTest, AWriteOverAVariableAnotherAgentRecreatedTakesTheAskedAttributes) {
  ASSERT_EQ(ShellSetEnv(u"swap", u"one", FALSE), EFI_SUCCESS);
  ASSERT_EQ(SetDirect(u"swap", 0, ""), EFI_SUCCESS);
  // The store now holds "swap" with attributes 2, while the list still records 3.
  ASSERT_EQ(SetDirect(u"swap", EFI_VARIABLE_BOOTSERVICE_ACCESS, Ucs2(u"two", false)), EFI_SUCCESS);
  // The list's 3 matches the asked 3, so one write is tried first. The store refuses it because
  // its own variable has 2, and WriteKeepingOld then deletes that variable and writes the new one.
  ASSERT_EQ(ShellSetEnv(u"swap", u"three", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"swap", SHELL_VARIABLE_GUID), Attributes(3) + Ucs2(u"three", false));
  UINT32 Attr = 0;
  EXPECT_EQ(Text(ShellGetEnvEx(u"swap", &Attr)), u"three");
  EXPECT_EQ(Attr, 3u);
  // Unchanged attributes: the value simply replaces the old one.
  ASSERT_EQ(ShellSetEnv(u"swap", u"four", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"swap", SHELL_VARIABLE_GUID), Attributes(3) + Ucs2(u"four", false));
}

TEST_F(EnvironmentTest, ReadOnlyNamesAreRefusedToCommandsButNotToTheShell) {
  // No startup flag is set here, so "nonesting" is refused along with the six fixed names.
  for (const CHAR16 *Name : {u"cwd", u"lasterror", u"profiles", u"uefishellsupport",
                             u"uefishellversion", u"uefiversion", u"nonesting"}) {
    EXPECT_EQ(ShellSetEnv(Name, u"1", TRUE), EFI_INVALID_PARAMETER) << Narrow(Name);
  }
  EXPECT_EQ(ShellSetEnv(u"", u"1", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellSetEnv(nullptr, u"1", TRUE), EFI_INVALID_PARAMETER);
  // The comparison covers the whole name, so one that merely ends in "lasterror" is accepted.
  EXPECT_EQ(ShellSetEnv(u"debuglasterror", u"1", TRUE), EFI_SUCCESS);
  EXPECT_EQ(ShellSetEnv(u"LastError", u"1", TRUE), EFI_SUCCESS) << "the names compare with case";
  // The shell's own setter skips the read-only check.
  EXPECT_EQ(StoreShellVariable(u"lasterror", u"0x0", TRUE), EFI_SUCCESS);
  // With this flag "nonesting" is no longer read-only.
  CurrentShellState.Flags = STARTUP_FLAG_NO_NEST;
  EXPECT_EQ(ShellSetEnv(u"nonesting", u"False", TRUE), EFI_SUCCESS);
}

TEST_F(EnvironmentTest, AVariableAnotherAgentWroteIsFoundAndRebuildsTheList) {
  ShellSetEnv(u"first", u"1", TRUE);
  ASSERT_EQ(SetDirect(u"outside", 3, Ucs2(u"written elsewhere", false)), EFI_SUCCESS);
  // The direct write has not reached the list yet; the lookup below misses there, finds the
  // variable in the store and reloads the list.
  EXPECT_EQ(ListedNames(), "first ");
  UINT32 Attr = 0;
  EXPECT_EQ(Text(ShellGetEnvEx(u"outside", &Attr)), u"written elsewhere");
  EXPECT_EQ(Attr, 3u);
  EXPECT_NE(ListedNames().find("outside "), std::string::npos);

  // All names: each followed by a NUL, one more at the end.
  const CHAR16 *Names = ShellGetEnv(nullptr);
  ASSERT_NE(Names, nullptr);
  std::u16string All;
  // Moves past each name and its NUL; the extra NUL at the end reads as an empty name and stops
  // the walk.
  for (const CHAR16 *At = Names; *At != 0; At += std::u16string(At).size() + 1) {
    All += std::u16string(At) + u"|";
  }
  // After a reload the order comes from the store's enumeration, so both orders are accepted.
  EXPECT_TRUE(All == u"first|outside|" || All == u"outside|first|") << Narrow(All);
}

TEST_F(EnvironmentTest, SnapshotsHoldLongNamesOnceAndTerminateEveryValue) {
  // Three unusual cases share one snapshot: a name of 70 characters, a value with an odd byte
  // count and a value of 1200 bytes.
  const std::u16string LongName(70, u'n');
  ASSERT_EQ(SetDirect(u"a", 2, Ucs2(u"x", false)), EFI_SUCCESS);
  ASSERT_EQ(SetDirect(LongName.c_str(), 2, "odd"), EFI_SUCCESS); // 3 bytes, no NUL
  ASSERT_EQ(SetDirect(u"z", 2, Ucs2(std::u16string(600, u'w'), false)), EFI_SUCCESS);
  ListLink Snapshot;
  MakeEmptyList(&Snapshot);
  ASSERT_EQ(SnapshotShellVariables(&Snapshot), EFI_SUCCESS);
  std::map<std::u16string, std::u16string> Seen;
  // The map merges duplicate names, so the separate count is what would reveal a variable listed
  // twice.
  int Count = 0;
  for (ListLink *Link = Snapshot.Next; Link != &Snapshot; Link = Link->Next, ++Count) {
    auto *Entry = ListRecord<EnvEntry, &EnvEntry::Link>(Link);
    Seen[Entry->Name] = Entry->Value;
  }
  EXPECT_EQ(Count, 3);
  EXPECT_EQ(Seen[u"a"], u"x");
  // The odd byte pairs with a zero of the spare room, and a NUL still follows.
  EXPECT_EQ(Seen[LongName], (std::u16string{char16_t('o' | ('d' << 8)), u'd'}));
  EXPECT_EQ(Seen[u"z"].size(), 600u);
  FreeEnvEntries(&Snapshot);
  // FreeEnvEntries must leave the head as a valid empty list, not only free the entries.
  EXPECT_TRUE(IsListVacant(&Snapshot));

  // Starts as FALSE so that the TRUE expected for a missing variable has to come from the call.
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(IsVolatileVariable(u"missing", &Volatile), EFI_SUCCESS);
  EXPECT_TRUE(Volatile);
  ASSERT_EQ(SetDirect(u"nv", 3, "ab"), EFI_SUCCESS);
  EXPECT_EQ(IsVolatileVariable(u"nv", &Volatile), EFI_SUCCESS);
  EXPECT_FALSE(Volatile);
}

TEST_F(EnvironmentTest, ExecuteRunsInItsOwnEnvironmentAndTheSnapshotComesBack) {
  // One non-volatile and one volatile variable, to show that the restore brings back attributes as
  // well as values.
  ShellSetEnv(u"kept", u"nv value", FALSE);
  ShellSetEnv(u"scratch", u"v", TRUE);
  ListLink Saved;
  MakeEmptyList(&Saved);
  ASSERT_EQ(SnapshotShellVariables(&Saved), EFI_SUCCESS);

  // "x" appears twice and the later entry wins. "a=b=c" splits at its first "=", giving "a" the
  // value "b=c", and "empty=" leaves no variable.
  CHAR16 *Entries[] = {const_cast<CHAR16 *>(u"x=1"), const_cast<CHAR16 *>(u"x=2"),
                       const_cast<CHAR16 *>(u"empty="), const_cast<CHAR16 *>(u"a=b=c"), nullptr};
  ASSERT_EQ(ApplyExecuteEnvironment(Entries), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"x", SHELL_VARIABLE_GUID), Attributes(2) + Ucs2(u"2", false));
  EXPECT_EQ(Stored(u"a", SHELL_VARIABLE_GUID), Attributes(2) + Ucs2(u"b=c", false));
  EXPECT_EQ(Stored(u"empty", SHELL_VARIABLE_GUID), "<none>");
  EXPECT_EQ(Stored(u"kept", SHELL_VARIABLE_GUID), "<none>");
  EXPECT_EQ(StoreFile("kept", kVariableGuid), "<none>");

  // Written after the snapshot, so the restore has to delete it.
  ASSERT_EQ(SetDirect(u"between", 2, "zz"), EFI_SUCCESS);
  ASSERT_EQ(RestoreShellVariables(&Saved), EFI_SUCCESS);
  // The restore uses up the snapshot, so the caller has no entries left to free.
  EXPECT_TRUE(IsListVacant(&Saved));
  EXPECT_EQ(StoreFile("kept", kVariableGuid), Attributes(3) + Ucs2(u"nv value", false));
  EXPECT_EQ(Stored(u"scratch", SHELL_VARIABLE_GUID), Attributes(2) + Ucs2(u"v", false));
  EXPECT_EQ(Stored(u"x", SHELL_VARIABLE_GUID), "<none>");
  EXPECT_EQ(Stored(u"between", SHELL_VARIABLE_GUID), "<none>");

  // An environment without entries is valid and clears the shell variables, whereas a NULL array
  // is refused.
  CHAR16 *None[] = {nullptr};
  EXPECT_EQ(ApplyExecuteEnvironment(None), EFI_SUCCESS) << "the last deletion's status";
  EXPECT_EQ(Stored(u"kept", SHELL_VARIABLE_GUID), "<none>");
  EXPECT_EQ(ApplyExecuteEnvironment(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EnvironmentTest, TheListKeepsPositionsAndDistinguishesCase) {
  const CHAR16 *Value = u"one";
  // Sizes are in bytes with the NUL: "one" is (3 + 1) * 2 = 8.
  ASSERT_EQ(SetEnvEntry(u"b", Value, 8, 2), EFI_SUCCESS);
  ASSERT_EQ(SetEnvEntry(u"a", Value, 8, 2), EFI_SUCCESS);
  // Setting "b" again must change its value and attributes where it stands; moving it to the end
  // would list "a b ".
  ASSERT_EQ(SetEnvEntry(u"b", u"two", 8, 3), EFI_SUCCESS);
  EXPECT_EQ(ListedNames(), "b a ");
  CHAR16 *Found = nullptr;
  UINTN Size = 0;
  UINT32 Attr = 0;
  ASSERT_EQ(FindEnvEntry(u"b", &Found, &Size, &Attr), EFI_SUCCESS);
  EXPECT_EQ(shelltest::Take(Found), u"two");
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Attr, 3u);
  EXPECT_EQ(FindEnvEntry(u"B", &Found, &Size, nullptr), EFI_NOT_FOUND);
  // A size of 0 has no room even for the NUL and is refused.
  EXPECT_EQ(SetEnvEntry(u"c", Value, 0, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RemoveEnvEntry(u"A"), EFI_NOT_FOUND);
  EXPECT_EQ(RemoveEnvEntry(u"a"), EFI_SUCCESS);
  EXPECT_EQ(ListedNames(), "b ");
}

// The name index through growth, removals, re-adds and a reload: every lookup agrees with a
// walk of the list, and the order numbers rise along it.
TEST_F(EnvironmentTest, TheNameIndexAgreesWithTheListThroughEveryChange) {
  // A plain map that receives the same edits and serves as the reference for every lookup.
  std::map<std::u16string, std::u16string> Expected;
  auto Digits = [](int I) {
    std::string D = std::to_string(I);
    return std::u16string(D.begin(), D.end());
  };
  auto Name = [&](int I) { return u"var" + Digits(I); };
  for (int I = 0; I < 700; ++I) {
    // Entry 3, for example, is "var3" with the value "21", which is (2 + 1) * 2 = 6 bytes.
    std::u16string V = Digits(I * 7);
    ASSERT_EQ(SetEnvEntry(Name(I).c_str(), V.c_str(), (V.size() + 1) * 2, 2), EFI_SUCCESS);
    Expected[Name(I)] = V;
  }
  // Removes 234 of the 700 names, "var0" to "var699" in steps of three.
  for (int I = 0; I < 700; I += 3) {
    ASSERT_EQ(RemoveEnvEntry(Name(I).c_str()), EFI_SUCCESS);
    Expected.erase(Name(I));
  }
  // Multiples of nine are multiples of three, so these 78 names were all just removed and come
  // back as new entries. That leaves 700 - 234 + 78 = 544.
  for (int I = 0; I < 700; I += 9) {
    ASSERT_EQ(SetEnvEntry(Name(I).c_str(), u"back", 10, 2), EFI_SUCCESS);
    Expected[Name(I)] = u"back";
  }
  auto Check = [&](const char *When) {
    SCOPED_TRACE(When);
    // Asks for the removed names too, so a stale index entry would show up as a hit.
    for (int I = 0; I < 700; ++I) {
      std::u16string N = Name(I);
      const EnvEntry *E = LookUpEnvEntry(N.c_str(), N.size());
      auto It = Expected.find(N);
      ASSERT_EQ(E != nullptr, It != Expected.end()) << I;
      if (E != nullptr) {
        EXPECT_EQ(std::u16string(E->Value), It->second);
      }
    }
    // A prefix of a name, or a name with more after it, is not the name.
    EXPECT_EQ(LookUpEnvEntry(u"var1", 3), nullptr);
    // The length of 4 cuts the text down to "var1", which was never removed because 1 is not a
    // multiple of three.
    EXPECT_NE(LookUpEnvEntry(u"var1 and more", 4), nullptr);
    UINT64 Last = 0;
    UINTN Listed = 0;
    for (const EnvEntry &E :
         ListRange<EnvEntry, &EnvEntry::Link>(const_cast<ListLink *>(GetEnvironmentList()))) {
      // Orders must rise strictly, and the first must be above 0.
      EXPECT_GT(E.Order, Last);
      Last = E.Order;
      ++Listed;
    }
    // Lookups by name cannot reveal surplus entries; the count does.
    EXPECT_EQ(Listed, Expected.size());
  };
  Check("after the edits");
  // So far the values went into the list alone, so they are written to the store before the list
  // is dropped, or the reload would find nothing.
  for (const auto &[N, V] : Expected) {
    ASSERT_EQ(StoreShellVariable(N.c_str(), V.c_str(), TRUE), EFI_SUCCESS);
  }
  FreeEnvironmentList();
  ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
  Check("after a reload from the store");
}

TEST_F(EnvironmentTest, AliasesAreLowerCasedVariablesHoldingTheCommandWithItsNul) {
  // Makes a built-in pair of which both words are protected below.
  AddBuiltInAlias(u"ls", u"dir");
  ASSERT_EQ(ShellSetAlias(u"echo hello", u"Greet", FALSE, FALSE), EFI_SUCCESS);
  // The alias name is lower-cased, and the command is stored with its NUL, unlike a shell
  // variable.
  EXPECT_EQ(StoreFile("greet", kAliasGuid), Attributes(3) + Ucs2(u"echo hello", true));
  BOOLEAN Volatile = TRUE;
  EXPECT_EQ(Text(ShellGetAlias(u"GREET", &Volatile)), u"echo hello");
  EXPECT_FALSE(Volatile);

  // "DIR" is refused in another case and despite Replace; the next line shows that deleting "ls"
  // is refused as well.
  EXPECT_EQ(ShellSetAlias(u"ls -b", u"DIR", TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(ShellSetAlias(u"ls", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  // "greet" exists and Replace is FALSE, so the differing volatility does not matter.
  EXPECT_EQ(ShellSetAlias(u"echo again", u"greet", FALSE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(ShellSetAlias(u"", u"new", FALSE, TRUE), EFI_INVALID_PARAMETER);

  ASSERT_EQ(ShellSetAlias(u"echo again", u"greet", TRUE, TRUE), EFI_SUCCESS);
  // Replacing a non-volatile alias with a volatile one must take its file away.
  EXPECT_EQ(StoreFile("greet", kAliasGuid), "<none>");
  EXPECT_EQ(Stored(u"greet", SHELL_ALIAS_GUID), Attributes(2) + Ucs2(u"echo again", true));
  ASSERT_EQ(ShellSetAlias(u"cls", u"c", FALSE, TRUE), EFI_SUCCESS);
  const std::u16string Names = Text(ShellGetAlias(nullptr, nullptr));
  EXPECT_TRUE(Names == u"greet;c;" || Names == u"c;greet;") << Narrow(Names);

  // A refused write keeps the old alias.
  const std::u16string Long(1100, u'x');
  // With its NUL the command is 2202 bytes, above the limit of 2048. The asked attributes differ
  // from the stored ones, so the old alias is deleted first and must be put back.
  EXPECT_TRUE(EFI_ERROR(ShellSetAlias(Long.c_str(), u"greet", TRUE, FALSE)));
  EXPECT_EQ(Stored(u"greet", SHELL_ALIAS_GUID), Attributes(2) + Ucs2(u"echo again", true));

  // With a NULL alias the first argument names the alias to delete, here in another case than it
  // is stored.
  ASSERT_EQ(ShellSetAlias(u"Greet", nullptr, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(ShellGetAlias(u"greet", nullptr), nullptr);
  ASSERT_EQ(ShellSetAlias(u"c", nullptr, TRUE, TRUE), EFI_SUCCESS);
  // With no alias left the listing is NULL, not an empty text.
  EXPECT_EQ(ShellGetAlias(nullptr, nullptr), nullptr);
}

} // namespace
