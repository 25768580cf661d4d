// The browser on a started platform with a renderer stub: hostile forms packages refused before
// any form is shown, the varstores it does not serve, SendForm without a renderer, and
// BrowserCallback on the pending buffer of the formset being shown.
#include "platform/forms/Ifr.h"
#include "platform/forms/test/IfrBytes.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/FormRendering.h"
#include "uefi/protocol/HiiDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using namespace ifrbytes;

// The formset GUID that GoodFormSet and the refusal tests encode, and the one Send asks for, so
// that a SendForm failure can't come from a GUID that doesn't match.
constexpr EFI_GUID kSet = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kStore = {0xa, 0xb, 0xc, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kList = {0x99, 0x88, 0x77, {1, 1, 1, 1, 1, 1, 1, 1}};

// The static sits inside a function, so it is built on first use, and the reference lets a test
// assign its own callback. Create clears it, since the callbacks capture a test's locals by
// reference.
std::function<void(FormViewData *, FormViewInput *)> &Presenter() {
  static std::function<void(FormViewData *, FormViewInput *)> F;
  return F;
}
int gPresented = 0;

// The count goes up before the callback runs, so a callback sees gPresented == 1 on the first
// presentation and can pick its step from the number.
EFI_STATUS EFIAPI StubPresent(FormViewData *Form, FormViewInput *Input) {
  ++gPresented;
  if (Presenter()) {
    Presenter()(Form, Input);
  } else {
    // With no callback set, the form is left at once, which lets SendForm return.
    Input->Action = BROWSER_ACTION_FORM_EXIT;
  }
  return EFI_SUCCESS;
}
VOID EFIAPI StubClose() {}
// Answers with discard straight away, so a question about unsaved changes can't hold up a test.
UINTN EFIAPI StubAsk() {
  return BROWSER_ACTION_DISCARD;
}
FORM_RENDERING_PROTOCOL gStub = {
    .PresentForm = StubPresent, .CloseDisplay = StubClose, .AskSaveChanges = StubAsk};

struct Browser : ::testing::Test {
  // Members are initialised in the order they are declared: BS needs P, and Locate reads BS, so
  // Forms and Db must stay below both.
  platform::Platform &P = Create();
  EFI_BOOT_SERVICES &BS = P.BootServices;
  EFI_FORM_BROWSER2_PROTOCOL *Forms =
      Locate<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  EFI_HII_DATABASE_PROTOCOL *Db = Locate<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);

  // gtest builds a new fixture object for each test, so each one starts with its own
  // CreatePlatform call, a zero count and no callback.
  static platform::Platform &Create() {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    gPresented = 0;
    Presenter() = nullptr;
    return platform::CreatePlatform(Config);
  }
  template <typename T> T *Locate(const EFI_GUID &Guid) {
    VOID *I = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(BS.LocateProtocol(&Guid, nullptr, &I), EFI_SUCCESS);
    return static_cast<T *>(I);
  }
  // Left to the tests to call, because one of them needs the platform without a renderer. The null
  // handle asks the boot services to make a new one for the stub.
  void InstallRenderer() {
    EFI_HANDLE H = nullptr;
    ASSERT_EQ(BS.InstallProtocolInterface(&H, &FORM_RENDERING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &gStub),
              EFI_SUCCESS);
  }
  // Publishes a package list holding Package; its HII handle.
  EFI_HII_HANDLE Publish(const Bytes &Package) {
    // The list header is a 16-byte GUID and a 4-byte length. The length stays zero until the
    // packages are in: a package of 30 bytes gives 20 + 30 + 4 = 54.
    Bytes List(20);
    std::memcpy(List.data(), &kList, 16);
    List.insert(List.end(), Package.begin(), Package.end());
    // A package header is a 24-bit length and a type; the end package is a header alone, hence
    // length 4.
    Bytes End = {4, 0, 0, EFI_HII_PACKAGE_END};
    List.insert(List.end(), End.begin(), End.end());
    UINT32 Length = UINT32(List.size());
    std::memcpy(&List[16], &Length, 4);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                 nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
  EFI_STATUS Send(EFI_HII_HANDLE Handle, EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    // SendForm takes a pointer to a GUID that isn't const, so the constant is copied. Handle is
    // passed by address as an array of one.
    EFI_GUID Guid = kSet;
    return Forms->SendForm(Forms, &Handle, 1, &Guid, 0, nullptr, Request);
  }
};

// Body lands inside form 1, after a varstore of id 1 and 8 bytes; the two Ends close the form,
// then the formset.
Bytes GoodFormSet(const Bytes &Body) {
  return Package(Cat({FormSetOp(kSet, 1, {}), VarStoreOp(kStore, 1, 8, "Data"), FormOp(1, 1), Body,
                      End(), End()}));
}

TEST_F(Browser, WithoutARendererSendFormIsUnsupported) {
  EFI_HII_HANDLE H = Publish(GoodFormSet(Text(1)));
  EXPECT_EQ(Send(H), EFI_UNSUPPORTED);
  EFI_HII_HANDLE None = nullptr;
  // A handle count of zero is reported as a bad parameter even though the renderer is lacking here
  // too.
  EXPECT_EQ(Forms->SendForm(Forms, &None, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Browser, HostilePackagesAreRefusedBeforeAnyFormIsShown) {
  InstallRenderer();
  // Leaves the scopes of the formset and the form open, so a row built on it needs two Ends to be
  // well formed apart from its one defect.
  const Bytes Head = Cat({FormSetOp(kSet, 1, {}), VarStoreOp(kStore, 1, 4, "V"), FormOp(1, 1)});
  // The sizes behind some rows: a string of up to 8 characters takes 16 bytes, but the varstore
  // has 4. The formset body of 21 bytes ends in flags 0x03, which announce three class GUIDs with
  // no bytes left for them. The numeric claims 0x7F bytes where 2 remain.
  struct Row {
    const char *Name;
    Bytes Ops;
  } Rows[] = {
      {"an opcode of length 1", Cat({Head, Bytes{EFI_IFR_TEXT_OP, 0x01}, End(), End()})},
      {"an opcode past the package", Cat({Head, End(), End(), Bytes{EFI_IFR_NUMERIC_OP, 0x7F}})},
      {"an open scope", Head},
      {"an END of nothing", Cat({Head, End(), End(), End()})},
      {"a question header cut short",
       Cat({Head, Op(EFI_IFR_CHECKBOX_OP, false, {1, 0, 2}), End(), End()})},
      {"a field past the varstore",
       Cat({Head, QuestionOp(EFI_IFR_STRING_OP, false, 1, 1, 0, 0, {0, 8, 0}), End(), End()})},
      {"a class count past the formset",
       Cat({Op(EFI_IFR_FORM_SET_OP, true, Bytes(21, 0x03)), FormOp(1, 1), End(), End()})},
      {"an ordered list of options of no width",
       Cat({Head, QuestionOp(EFI_IFR_ORDERED_LIST_OP, true, 1, 1, 0, 0, {2, 0}),
            Op(EFI_IFR_ONE_OF_OPTION_OP, false, {1, 0, 0, EFI_IFR_TYPE_OTHER}), End(), End(),
            End()})},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EFI_HII_HANDLE H = Publish(Package(R.Ops));
    EXPECT_EQ(Send(H), EFI_INVALID_PARAMETER);
    // The count isn't reset between rows, so it must still be zero after the last one.
    EXPECT_EQ(gPresented, 0);
    Db->RemovePackageList(Db, H);
  }
}

TEST_F(Browser, NameValueAndVariableStoresAreRefused) {
  InstallRenderer();
  // The body is built by a lambda called on the spot, since PutGuid appends to an existing vector.
  // It holds the store's id, then its GUID.
  Bytes NameValue = Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, false, [] {
    Bytes B = {2, 0};
    PutGuid(B, kStore);
    return B;
  }());
  // After id and GUID come four bytes of attributes, two of size (4) and the zero-terminated name.
  Bytes Variable = Op(EFI_IFR_VARSTORE_EFI_OP, false, [] {
    Bytes B = {3, 0};
    PutGuid(B, kStore);
    B.insert(B.end(), {7, 0, 0, 0, 4, 0, 'V', 0});
    return B;
  }());
  for (const Bytes &Store : {NameValue, Variable}) {
    EFI_HII_HANDLE H =
        Publish(Package(Cat({FormSetOp(kSet, 1, {}), Store, FormOp(1, 1), Text(1), End(), End()})));
    // These packages are well formed, so the answer is unsupported, not invalid parameter. The
    // text doesn't refer to the store: declaring it is enough for the refusal.
    EXPECT_EQ(Send(H), EFI_UNSUPPORTED);
    EXPECT_EQ(gPresented, 0);
    Db->RemovePackageList(Db, H);
  }
}

TEST_F(Browser, BrowserCallbackServesThePendingBufferOfTheFormsetShown) {
  InstallRenderer();
  UINTN Size = 0;
  // No formset is being shown yet, so there is no pending buffer to find.
  EXPECT_EQ(Forms->BrowserCallback(Forms, &Size, nullptr, TRUE, &kStore, u"Data"), EFI_NOT_FOUND);
  EFI_HII_HANDLE H =
      Publish(GoodFormSet(Numeric8(EFI_IFR_NUMERIC_OP, false, 0x10, 1, 2, 0, 200, 1)));
  std::u16string Seen;
  // Each status starts with a value the checks below reject, so a callback that never ran fails
  // the test.
  EFI_STATUS Small = EFI_SUCCESS, Unknown = EFI_SUCCESS, Set = EFI_DEVICE_ERROR;
  UINTN Needed = 0;
  UINT64 Shown = 0;
  Presenter() = [&](FormViewData *Form, FormViewInput *Input) {
    if (gPresented == 1) {
      // Room for 4 bytes, while the answer has 39 characters and a terminator, 80 bytes in all.
      // The short call must store that size in Needed, which then sizes the second buffer.
      CHAR16 Tiny[2];
      Needed = sizeof Tiny;
      Small = Forms->BrowserCallback(Forms, &Needed, Tiny, TRUE, &kStore, u"Data");
      std::vector<CHAR16> Text(Needed / 2);
      // With neither GUID nor name given, the call must still reach the same store, as the check
      // on Seen shows.
      Forms->BrowserCallback(Forms, &Needed, Text.data(), TRUE, nullptr, nullptr);
      Seen = Text.data();
      // Writes 0x2a to byte 2, where the numeric question lives; 42 is within its range of 0 to
      // 200.
      CHAR16 Write[] = u"OFFSET=2&WIDTH=1&VALUE=2a";
      UINTN Zero = 0;
      Set = Forms->BrowserCallback(Forms, &Zero, Write, FALSE, &kStore, u"Data");
      Unknown = Forms->BrowserCallback(Forms, &Zero, Write, FALSE, &kStore, u"Other");
      // No action makes the browser present the form again, and that second pass shows whether the
      // write reached the question.
      Input->Action = BROWSER_ACTION_NONE;
      return;
    }
    // The list links point at the Link field inside a statement, so its offset is subtracted to
    // get the statement itself. The numeric is the form's only statement, so the first entry is
    // the right one.
    auto *S = reinterpret_cast<FormViewStatement *>(
        reinterpret_cast<UINT8 *>(Form->StatementListHead.Next) -
        __builtin_offsetof(FormViewStatement, Link));
    Shown = S->CurrentValue.Value.u64;
    Input->Action = BROWSER_ACTION_FORM_EXIT;
  };
  EXPECT_EQ(Send(H), EFI_SUCCESS);
  EXPECT_EQ(Small, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Seen, u"OFFSET=0&WIDTH=8&VALUE=0000000000000000");
  EXPECT_EQ(Needed, (Seen.size() + 1) * 2);
  EXPECT_EQ(Set, EFI_SUCCESS);
  EXPECT_EQ(Unknown, EFI_NOT_FOUND);
  EXPECT_EQ(Shown, 0x2aU);
}

TEST_F(Browser, AResetRequiredSubmissionLeavesAResetPending) {
  InstallRenderer();
  auto *Control = Locate<BROWSER_CONTROL_PROTOCOL>(BROWSER_CONTROL_PROTOCOL_GUID);
  EFI_HII_HANDLE H = Publish(GoodFormSet(
      QuestionOp(EFI_IFR_CHECKBOX_OP, false, 0x10, 0, 0, EFI_IFR_FLAG_RESET_REQUIRED, {0})));
  EXPECT_FALSE(Control->CheckResetPending());
  Presenter() = [&](FormViewData *Form, FormViewInput *Input) {
    auto *S = reinterpret_cast<FormViewStatement *>(
        reinterpret_cast<UINT8 *>(Form->StatementListHead.Next) -
        __builtin_offsetof(FormViewStatement, Link));
    // Three passes: the first sets the checkbox, the second submits, the third leaves.
    // CurrentValue is copied before the change so that the input keeps the type of the question.
    if (gPresented == 1) {
      Input->SelectedStatement = S;
      Input->InputValue = S->CurrentValue;
      Input->InputValue.Value.b = TRUE;
    } else {
      Input->Action = gPresented == 2 ? BROWSER_ACTION_SUBMIT : BROWSER_ACTION_FORM_EXIT;
    }
  };
  // Starts as none, so the reset checked below must have been written by SendForm.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(Send(H, &Request), EFI_SUCCESS);
  EXPECT_EQ(gPresented, 3);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_TRUE(Control->CheckResetPending());
}

TEST_F(Browser, TheGeneratorsPackageParsesIntoItsFormsets) {
  std::ifstream In(FW_GEN_DIR "/tests/forms/app/FormsTest.ifr", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // A file that can't be opened gives empty data, so the test stops here rather than at a
  // confusing parser error.
  ASSERT_FALSE(Data.empty());
  std::vector<std::unique_ptr<platform::forms::FormSet>> Sets;
  ASSERT_EQ(platform::forms::ParseFormsPackage(Data.data(), Data.size(), Sets), EFI_SUCCESS);
  ASSERT_EQ(Sets.size(), 2U);
  EXPECT_EQ(Sets[0]->Forms.size(), 4U);
  EXPECT_EQ(Sets[0]->ClassGuids.size(), 1U);
  EXPECT_NE(Sets[0]->FindQuestion(0x100D), nullptr);
  EXPECT_EQ(Sets[1]->VarStores.at(0).Name, u"OtherData");
}

} // namespace
