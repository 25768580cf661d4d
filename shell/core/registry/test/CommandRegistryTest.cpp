// The command registry: sorted registration, refused duplicates (dynamic commands included),
// profiles, dispatch, built-in aliases, the command-set frame and file list ordering.
#include "shell/core/registry/CommandRegistry.h"
#include "commonlib/hii/HiiProtocols.h"
#include "platform/collation/CollationProtocols.h"
#include "shell/core/ShellState.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandSetFrame.h"
#include "shell/core/registry/FileListOrder.h"
#include "shell/core/registry/test/TestCommandsStrings.h"
#include "shell/core/test/ShellTestPlatform.h"

#include <stddef.h>

namespace {

using shelltest::Narrow;
using shelltest::Take;
using shelltest::Text;

// Counts the calls of CountingHandler; SetUp resets it, so each test starts from zero.
int gRuns;
// Returns a status other than success, so that a test can tell the handler's result from a Result
// variable that was merely left at 0.
SHELL_STATUS EFIAPI CountingHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EXPECT_EQ(ImageHandle, nullptr);
  EXPECT_NE(SystemTable, nullptr);
  ++gRuns;
  return SHELL_NOT_FOUND;
}
const CHAR16 *EFIAPI ManName() {
  return u"ShellCommands";
}

// The parameters must be the ones in the shared shell state, so a test has to set
// CurrentShellState.ShellParameters before it runs the dynamic command.
SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                   EFI_SHELL_PROTOCOL *) {
  EXPECT_EQ(Parameters, CurrentShellState.ShellParameters);
  return SHELL_ABORTED;
}
CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *Language) {
  EXPECT_STREQ(reinterpret_cast<const char *>(Language), "en");
  // The size is in bytes and includes the terminator, as sizeof of the literal counts it.
  return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof(u"dynamic help"), u"dynamic help"));
}

// Gives each test a fresh registry on the test platform. The shell state is cleared before the
// constructor runs, so nothing set by an earlier test, such as a pointer to its local parameters,
// is still in place.
struct CommandRegistryTest : shelltest::ShellPlatform {
  void SetUp() override {
    ShellPlatform::SetUp();
    CurrentShellState = {};
    gRuns = 0;
    ASSERT_EQ(FindHiiProtocols(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    ASSERT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_SUCCESS);
  }
  void TearDown() override {
    // The registry goes first, because its destructor is still handed the platform's system table.
    CommandRegistryDestructor(ImageHandle, &P->SystemTable);
    ShellPlatform::TearDown();
  }

  // Registers a command with the shared handler and no help text; the defaults are level 1 and no
  // profile.
  EFI_STATUS Add(const CHAR16 *Name, UINT32 Level = 1, const CHAR16 *Profile = u"") {
    return AddCommandToRegistry(Name, CountingHandler, ManName, Level, Profile, TRUE, nullptr, 0);
  }

  // Joins the registered names in list order, each followed by a blank. The walk starts after the
  // head and stops on reaching it again, since the head is a bare link with no CommandEntry around
  // it.
  static std::string Names() {
    std::string Out;
    const ListLink *List = GetCommandRegistryHead();
    for (const ListLink *Link = List->Next; Link != List; Link = Link->Next) {
      Out +=
          Narrow(
              ListRecord<CommandEntry, &CommandEntry::Link>(const_cast<ListLink *>(Link))->Name) +
          " ";
    }
    return Out;
  }

  // A member rather than a local of InstallDynamic, because the installed interface is used by
  // pointer after that method has returned.
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic{u"Dyn", DynamicHandler, DynamicHelp};
  void InstallDynamic() {
    // A null handle makes InstallProtocolInterface create a new one.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Handle,
                                                       &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                                       EFI_NATIVE_INTERFACE, &Dynamic),
              EFI_SUCCESS);
  }
};

TEST_F(CommandRegistryTest, CommandsListSortedWithoutCaseAndNamesAreTakenOnce) {
  EXPECT_EQ(Add(u"type"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"cls"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"alias"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"Echo"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"ls"), EFI_SUCCESS);
  // By character code "Echo" would come first, as "E" (0x45) is below "a" (0x61); its place
  // between "cls" and "ls" shows the comparison without case.
  EXPECT_EQ(Names(), "alias cls Echo ls type ");

  EXPECT_EQ(Add(u"ls"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Add(u"LS"), EFI_ALREADY_STARTED);
  // Level 4 lies above the shell's level, so the name is refused and, as the checks below show,
  // stays unknown.
  EXPECT_EQ(Add(u"hidden", 4), EFI_UNSUPPORTED);
  InstallDynamic();
  // The name belongs to the installed dynamic command, which blocks a registration although it
  // does not appear in the registry's own list.
  EXPECT_EQ(Add(u"dYN"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Names(), "alias cls Echo ls type ");
  EXPECT_TRUE(IsCommandNameKnown(u"DYN"));
  EXPECT_TRUE(IsCommandNameKnown(u"ECHO"));
  EXPECT_FALSE(IsCommandNameKnown(u"hidden"));
}

TEST_F(CommandRegistryTest, ProfilesAreListedOnceInOrderOfRegistration) {
  // Before the first profile the list is a null pointer, not an empty string; a command with an
  // empty profile name leaves it so.
  EXPECT_EQ(GetProfileList(), nullptr);
  Add(u"ls");
  EXPECT_EQ(GetProfileList(), nullptr);
  Add(u"connect", 0, u"Driver1");
  Add(u"pci", 0, u"Debug1");
  Add(u"mm", 0, u"Debug1");
  // "mm" repeats the profile of "pci" and adds nothing. The text starts and ends with a semicolon,
  // so each name stands between two of them.
  EXPECT_EQ(Text(GetProfileList()), u";Driver1;Debug1;");
}

TEST_F(CommandRegistryTest, RunningACommandCallsItsHandlerOrTheDynamicCommand) {
  // Registered with FALSE for the flag that Add sets to TRUE; CanAffect starts as TRUE below, so
  // the change proves that the call wrote it.
  AddCommandToRegistry(u"set", CountingHandler, ManName, 2, u"", FALSE, nullptr, 0);
  SHELL_STATUS Result = 0;
  BOOLEAN CanAffect = TRUE;
  EXPECT_EQ(RunRegisteredCommand(u"SET", &Result, &CanAffect), EFI_SUCCESS);
  EXPECT_EQ(Result, SHELL_NOT_FOUND);
  EXPECT_FALSE(CanAffect);
  EXPECT_EQ(gRuns, 1);

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  CurrentShellState.ShellParameters = &Parameters;
  InstallDynamic();
  // The first run left this FALSE. Set to TRUE again, it shows whether the dynamic path writes to
  // it.
  CanAffect = TRUE;
  EXPECT_EQ(RunRegisteredCommand(u"dyn", &Result, &CanAffect), EFI_SUCCESS);
  EXPECT_EQ(Result, SHELL_ABORTED);
  EXPECT_TRUE(CanAffect) << "dynamic commands report no flag";
  EXPECT_EQ(Take(GetCommandHelpText(u"dyn")), u"dynamic help");

  // An unknown name is reported through the return value, and the flag pointer may be null here.
  // The run count stays at 1, as neither this call nor the dynamic command reached
  // CountingHandler.
  EXPECT_EQ(RunRegisteredCommand(u"nothing", &Result, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(gRuns, 1);
  EXPECT_EQ(Text(GetCommandManFileName(u"Set")), u"ShellCommands");
  EXPECT_EQ(GetCommandManFileName(u"nothing"), nullptr);
}

// The arguments are the command, then its alias. Sorted by command, "ls" would put "dir" before
// "del"; the expected order has "del" first, so the alias is what decides.
TEST_F(CommandRegistryTest, BuiltInAliasesSortByAliasAndNameBothSides) {
  EXPECT_EQ(AddBuiltInAlias(u"rm", u"del"), EFI_SUCCESS);
  EXPECT_EQ(AddBuiltInAlias(u"ls", u"dir"), EFI_SUCCESS);
  EXPECT_EQ(AddBuiltInAlias(u"cp", u"copy"), EFI_SUCCESS);
  EXPECT_EQ(AddBuiltInAlias(u"cd \\", u"cd\\"), EFI_SUCCESS);
  std::string Order;
  const ListLink *List = GetBuiltInAliasList();
  for (const ListLink *Link = List->Next; Link != List; Link = Link->Next) {
    Order +=
        Narrow(ListRecord<BuiltInAliasPair, &BuiltInAliasPair::Link>(const_cast<ListLink *>(Link))
                   ->Alias) +
        " ";
  }
  EXPECT_EQ(Order, "cd\\ copy del dir ");
  // "dir" was given as an alias and "ls" as a command; both count, and again without regard to
  // case.
  EXPECT_TRUE(IsBuiltInAliasName(u"DIR"));
  EXPECT_TRUE(IsBuiltInAliasName(u"ls"));
  EXPECT_FALSE(IsBuiltInAliasName(u"type"));
  EXPECT_FALSE(IsBuiltInAliasName(nullptr));
}

TEST_F(CommandRegistryTest, ACommandSetPublishesItsStringsAndRegistersItsCommands) {
  static const CommandDefinition kCommands[] = {
      {u"echo", CountingHandler, FALSE, STR_GET_HELP_ECHO},
      {u"stall", CountingHandler, FALSE, 0},
      {nullptr, nullptr, FALSE, 0},
  };
  // The command comes first and the alias second. "type" is not registered as a command in this
  // test, yet its alias is accepted.
  static const AliasDefinition kAliases[] = {{u"type", u"cat"}, {nullptr, nullptr}};
  CommandSetDefinition Set{};
  Set.Level = 1;
  Set.PackageListGuid = &TestCommandsPackageListGuid;
  Set.Strings = reinterpret_cast<const HiiPackageBlock *>(TestCommandsStringPackages);
  Set.GetManName = ManName;
  Set.Commands = kCommands;
  Set.Aliases = kAliases;
  Set.HelpOnlyWhenInteractive = TRUE;
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(ConstructCommandSet(Set, &Handle), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Names(), "echo stall ");
  EXPECT_EQ(Take(GetCommandHelpText(u"ECHO")), u"Displays text.");
  // A help string identifier of 0 stands for a command without help, which yields a null pointer
  // rather than an empty text.
  EXPECT_EQ(GetCommandHelpText(u"stall"), nullptr);
  EXPECT_TRUE(IsBuiltInAliasName(u"cat"));
  EXPECT_EQ(GetProfileList(), nullptr) << "level sets list no profile";
  // This withdraws the strings and clears the handle, but the commands stay registered, as the
  // later checks of the names show.
  EXPECT_EQ(DestructCommandSet(&Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, nullptr);

  // A level above the shell's gates the set out: nothing is published or registered.
  Set.Level = 4;
  Set.Commands = kCommands + 1;
  // Being gated out counts as success, so a caller has to look at the handle to learn whether
  // strings were published.
  EXPECT_EQ(ConstructCommandSet(Set, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, nullptr);

  // A set whose strings cannot be published registers nothing.
  static const UINT32 kEmptyBlock = 4;
  // Level 0 with a profile bit and name describes a profile set. The device error below, instead
  // of success with a null handle, shows that it passed the gate and failed on its strings.
  Set.Level = 0;
  Set.ProfileBit = 1;
  Set.Profile = u"Debug1";
  Set.Strings = reinterpret_cast<const HiiPackageBlock *>(&kEmptyBlock);
  static const CommandDefinition kOther[] = {{u"pci", CountingHandler, TRUE, 0},
                                             {nullptr, nullptr, FALSE, 0}};
  Set.Commands = kOther;
  EXPECT_EQ(ConstructCommandSet(Set, &Handle), EFI_DEVICE_ERROR);
  // "pci" is absent, so the commands are not registered ahead of the strings.
  EXPECT_EQ(Names(), "echo stall ");
}

// A collation for French that calls every pair of names equal.
INTN EFIAPI EverythingEqual(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *, const CHAR16 *) {
  // Since "ls" and "cd" differ, a result of 0 for them reveals that this collation is the one in
  // use.
  return 0;
}

TEST_F(CommandRegistryTest, TheCollationFollowsPlatformLangAndIsRequired) {
  // A copy of the platform's instance in which just the comparison and the languages are replaced,
  // so its other functions keep working.
  EFI_UNICODE_COLLATION2_PROTOCOL French = platform::UnicodeCollation2();
  French.StriColl = EverythingEqual;
  French.SupportedLanguages = "fr-FR;fr";
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Handle, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID,
                                                     EFI_NATIVE_INTERFACE, &French),
            EFI_SUCCESS);
  // Without "PlatformLang" the first instance serves.
  ASSERT_EQ(BindUnicodeCollation(), EFI_SUCCESS);
  EXPECT_EQ(gShellCollation, &platform::UnicodeCollation2());
  EXPECT_NE(StriColl(u"ls", u"cd"), 0);

  // The size 2 covers the two letters without a terminator. "fr" has to match the second entry of
  // "fr-FR;fr".
  ASSERT_EQ(P->RuntimeServices.SetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                           &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2,
                                           const_cast<char *>("fr")),
            EFI_SUCCESS);
  // Binding again replaces the earlier choice, so a changed language takes effect without
  // restarting the registry.
  ASSERT_EQ(BindUnicodeCollation(), EFI_SUCCESS);
  EXPECT_EQ(gShellCollation, &French);
  EXPECT_EQ(StriColl(u"ls", u"cd"), 0);

  // With no collation in the system the registry cannot start.
  ASSERT_EQ(P->BootServices.UninstallProtocolInterface(
                Handle, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, &French),
            EFI_SUCCESS);
  // The handle of the platform's own instance is not known here, so it is looked up. With the
  // French one gone, exactly one handle must remain.
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID,
                                               nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  ASSERT_EQ(P->BootServices.UninstallProtocolInterface(
                Handles[0], &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, &platform::UnicodeCollation2()),
            EFI_SUCCESS);
  // LocateHandleBuffer returns its array in pool memory that the caller has to free.
  ReleasePool(Handles);
  EXPECT_EQ(BindUnicodeCollation(), EFI_UNSUPPORTED);
  // The registry built in SetUp is taken down before a new start is tried. TearDown then calls the
  // destructor once more, after the failed constructor, so the destructor has to cope with that.
  CommandRegistryDestructor(ImageHandle, &P->SystemTable);
  EXPECT_EQ(CommandRegistryConstructor(ImageHandle, &P->SystemTable), EFI_DEVICE_ERROR);
}

// File list entries with names only.
struct FileList {
  // The head is a record of the same type but carries no name, which is the form of list
  // OrderFileList expects.
  EFI_SHELL_FILE_INFO Head{};
  // The links point into this vector and the name pointers into Names, so neither may be resized
  // after construction, nor the object copied.
  std::vector<EFI_SHELL_FILE_INFO> Entries;
  std::vector<std::u16string> Names;
  explicit FileList(const std::vector<std::u16string> &Given)
      : Entries(Given.size()), Names(Given) {
    MakeEmptyList(&Head.Link);
    for (size_t Index = 0; Index < Names.size(); ++Index) {
      Entries[Index].FileName = Names[Index].c_str();
      Entries[Index].FullName = Names[Index].c_str();
      LinkAtBack(&Head.Link, &Entries[Index].Link);
    }
  }
  static std::string Show(const EFI_SHELL_FILE_INFO *List) {
    std::string Out;
    for (const ListLink *Link = List->Link.Next; Link != &List->Link; Link = Link->Next) {
      Out += Narrow(ListRecord<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(
                        const_cast<ListLink *>(Link))
                        ->FileName) +
             " ";
    }
    return Out;
  }
};

TEST_F(CommandRegistryTest, FileListsSortWithoutCaseAndSetCaseVariantsApart) {
  // Without case there are three keys: a.txt, b.txt and c. A.txt and b.txt are the first of
  // theirs, so a.TXT and B.TXT are the ones set apart.
  const std::vector<std::u16string> Names = {u"b.txt", u"A.txt", u"c", u"a.TXT", u"B.TXT"};
  {
    FileList Files(Names);
    EFI_SHELL_FILE_INFO *List = &Files.Head;
    EFI_SHELL_FILE_INFO *Duplicates = nullptr;
    ASSERT_EQ(OrderFileList(&List, &Duplicates, FileListKey::FileName), EFI_SUCCESS);
    EXPECT_EQ(FileList::Show(List), "A.txt b.txt c ");
    ASSERT_NE(Duplicates, nullptr);
    EXPECT_EQ(FileList::Show(Duplicates), "a.TXT B.TXT ");
    // Just the head comes from the pool; the entries linked to it are still elements of Files.
    ReleasePool(Duplicates);
  }
  {
    FileList Files(Names);
    EFI_SHELL_FILE_INFO *List = &Files.Head;
    ASSERT_EQ(OrderFileList(&List, nullptr, FileListKey::FullName), EFI_SUCCESS);
    EXPECT_EQ(FileList::Show(List), "A.txt a.TXT b.txt B.TXT c ");
  }
  {
    FileList Files({u"one", u"two"});
    EFI_SHELL_FILE_INFO *List = &Files.Head;
    // Starts as a non-null pointer, so that the null checked below must have been written by the
    // call.
    EFI_SHELL_FILE_INFO *Duplicates = &Files.Head;
    ASSERT_EQ(OrderFileList(&List, &Duplicates, FileListKey::FileName), EFI_SUCCESS);
    EXPECT_EQ(Duplicates, nullptr) << "an empty duplicates list is not returned";
    EXPECT_EQ(FileList::Show(List), "one two ");
    EXPECT_EQ(OrderFileList(&List, nullptr, FileListKey(2)), EFI_INVALID_PARAMETER);
  }
  // An address that is no real record: the call may overwrite the pointer but must not follow it.
  EFI_SHELL_FILE_INFO *Duplicates = reinterpret_cast<EFI_SHELL_FILE_INFO *>(1);
  EXPECT_EQ(OrderFileList(nullptr, &Duplicates, FileListKey::FileName), EFI_SUCCESS);
  EXPECT_EQ(Duplicates, nullptr);
  EFI_SHELL_FILE_INFO *Empty = nullptr;
  EXPECT_EQ(OrderFileList(&Empty, nullptr, FileListKey::FileName), EFI_INVALID_PARAMETER);
}

} // namespace
