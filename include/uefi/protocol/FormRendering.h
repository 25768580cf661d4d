// What the forms browser and the form renderer exchange: the records of one form as the browser
// hands it over (FormViewData with its statements, options and hot keys), the record the
// renderer writes back (FormViewInput), the rendering protocol the renderer installs and the
// browser control protocol the browser installs.
#pragma once

#include "uefi/HiiIfr.h"
#include "uefi/ListLink.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/SimpleText.h"

inline constexpr EFI_GUID FORM_RENDERING_PROTOCOL_GUID = {
    0x9bbe29e9, 0xfda1, 0x41ec, {0xad, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2d, 0x2e}};
inline constexpr EFI_GUID BROWSER_CONTROL_PROTOCOL_GUID = {
    0xa770c357, 0xb693, 0x4e6d, {0xa6, 0xcf, 0xd2, 0x1c, 0x72, 0x8e, 0x55, 0x0b}};

inline constexpr UINT64 FORM_VIEW_STATEMENT_SIGNATURE = SIGNATURE_32('F', 'S', 'T', 'A');
inline constexpr UINT64 FORM_VIEW_OPTION_SIGNATURE = SIGNATURE_32('Q', 'O', 'P', 'T');
inline constexpr UINT64 FORM_VIEW_HOT_KEY_SIGNATURE = SIGNATURE_32('B', 'H', 'K', 'S');

// FormViewData.Attribute.
inline constexpr UINT32 FORM_VIEW_FORM_LOCKED = 0x02;
inline constexpr UINT32 FORM_VIEW_FORM_MODAL = 0x08;

// FormViewStatement.Attribute.
inline constexpr UINT32 FORM_VIEW_STATEMENT_GRAY_OUT = 0x01;
inline constexpr UINT32 FORM_VIEW_STATEMENT_LOCKED = 0x02;
inline constexpr UINT32 FORM_VIEW_STATEMENT_READ_ONLY = 0x04;

// Browser actions: what the renderer asks for (FormViewInput.Action, a hot key's action, the
// answer of AskSaveChanges and of a decision dialog).
inline constexpr UINT32 BROWSER_ACTION_DISCARD = 0x01;
inline constexpr UINT32 BROWSER_ACTION_DEFAULT = 0x02;
inline constexpr UINT32 BROWSER_ACTION_SUBMIT = 0x04;
inline constexpr UINT32 BROWSER_ACTION_RESET = 0x08;
inline constexpr UINT32 BROWSER_ACTION_EXIT = 0x10;
inline constexpr UINT32 BROWSER_ACTION_GOTO = 0x20; // back to the form that failed
inline constexpr UINT32 BROWSER_ACTION_NONE = 0x10000;
inline constexpr UINT32 BROWSER_ACTION_FORM_EXIT = 0x20000;

// Browser statuses (FormViewData.BrowserStatus): a form shown with one of them is only the
// message; the statement it refers to is the highlight statement.
inline constexpr UINT32 BROWSER_STATUS_SUBMIT_FAIL = 0x80000001;
inline constexpr UINT32 BROWSER_STATUS_NO_SUBMIT_IF = 0x80000002;
inline constexpr UINT32 BROWSER_STATUS_FORM_NOT_FOUND = 0x80000003;
inline constexpr UINT32 BROWSER_STATUS_FORM_SUPPRESSED = 0x80000004;
inline constexpr UINT32 BROWSER_STATUS_DEVICE_PATH_FAIL = 0x80000005;
inline constexpr UINT32 BROWSER_STATUS_INCONSISTENT_IF = 0x80000006;
inline constexpr UINT32 BROWSER_STATUS_WARNING_IF = 0x80000007;
inline constexpr UINT32 BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF = 0x80000008;
inline constexpr UINT32 BROWSER_STATUS_RECONNECT_REQUIRED = 0x80000009;
inline constexpr UINT32 BROWSER_STATUS_RECONNECT_FAILED = 0x8000000A;
inline constexpr UINT32 BROWSER_STATUS_RECONNECT_ASK = 0x8000000B;

// A question value: the IFR type code (EFI_IFR_TYPE_NUM_SIZE_8 .. EFI_IFR_TYPE_REF), the buffer
// of a buffer, ordered-list, string or password value, and the value itself.
struct FormViewValue {
  UINT8 Type;
  UINT8 *Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(__builtin_offsetof(FormViewValue, Buffer) == 8 &&
              __builtin_offsetof(FormViewValue, BufferLen) == 16 &&
              __builtin_offsetof(FormViewValue, Value) == 18 && sizeof(FormViewValue) == 40);

struct FormViewData;
struct FormViewStatement;

// Asks the question's owner about a password: an empty Password asks whether one is set, a
// non-empty one checks it, NULL resets the owner's password state.
using FORM_VIEW_PASSWORD_CHECK = EFI_STATUS(EFIAPI *)(FormViewData *Form,
                                                      FormViewStatement *Statement,
                                                      CHAR16 *Password);

struct FormViewStatement {
  UINT64 Signature; // FORM_VIEW_STATEMENT_SIGNATURE
  ListLink Link;
  EFI_IFR_OP_HEADER *OpCode;
  FormViewValue CurrentValue;
  ListLink NestedStatementListHead; // statements shown indented under this one
  ListLink OptionListHead;          // FormViewOption
  UINT32 Attribute;
  FORM_VIEW_PASSWORD_CHECK PasswordCheck;
};
static_assert(__builtin_offsetof(FormViewStatement, Link) == 8 &&
              __builtin_offsetof(FormViewStatement, OpCode) == 24 &&
              __builtin_offsetof(FormViewStatement, CurrentValue) == 32 &&
              __builtin_offsetof(FormViewStatement, NestedStatementListHead) == 72 &&
              __builtin_offsetof(FormViewStatement, OptionListHead) == 88 &&
              __builtin_offsetof(FormViewStatement, Attribute) == 104 &&
              __builtin_offsetof(FormViewStatement, PasswordCheck) == 112 &&
              sizeof(FormViewStatement) == 120);

struct FormViewOption {
  UINT64 Signature; // FORM_VIEW_OPTION_SIGNATURE
  ListLink Link;
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
};
static_assert(sizeof(FormViewOption) == 32);

struct FormViewHotKey {
  UINT64 Signature; // FORM_VIEW_HOT_KEY_SIGNATURE
  ListLink Link;
  EFI_INPUT_KEY *KeyData;
  UINT32 Action;
  UINT16 DefaultId;
  CHAR16 *HelpString;
};
static_assert(__builtin_offsetof(FormViewHotKey, KeyData) == 24 &&
              __builtin_offsetof(FormViewHotKey, Action) == 32 &&
              __builtin_offsetof(FormViewHotKey, DefaultId) == 36 &&
              __builtin_offsetof(FormViewHotKey, HelpString) == 40 && sizeof(FormViewHotKey) == 48);

struct FormViewData {
  ListLink StatementListHead;              // FormViewStatement, in display order
  ListLink StatementListOutsideForm;       // the formset's statements outside any form
  EFI_SCREEN_DESCRIPTOR *ScreenDimensions; // NULL: the whole screen
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;
  UINT8 SettingsChanged;
  FormViewStatement *HighlightedStatement;
  EFI_EVENT FormRefreshEvent;
  ListLink HotKeyListHead; // FormViewHotKey
  UINT32 BrowserStatus;
  CHAR16 *ErrorString;
};
static_assert(__builtin_offsetof(FormViewData, ScreenDimensions) == 32 &&
              __builtin_offsetof(FormViewData, FormSetGuid) == 40 &&
              __builtin_offsetof(FormViewData, HiiHandle) == 56 &&
              __builtin_offsetof(FormViewData, FormId) == 64 &&
              __builtin_offsetof(FormViewData, FormTitle) == 66 &&
              __builtin_offsetof(FormViewData, Attribute) == 68 &&
              __builtin_offsetof(FormViewData, SettingsChanged) == 72 &&
              __builtin_offsetof(FormViewData, HighlightedStatement) == 80 &&
              __builtin_offsetof(FormViewData, FormRefreshEvent) == 88 &&
              __builtin_offsetof(FormViewData, HotKeyListHead) == 96 &&
              __builtin_offsetof(FormViewData, BrowserStatus) == 112 &&
              __builtin_offsetof(FormViewData, ErrorString) == 120 && sizeof(FormViewData) == 128);

struct FormViewInput {
  FormViewStatement *SelectedStatement;
  FormViewValue InputValue;
  UINT32 Action;
  UINT16 DefaultId; // with BROWSER_ACTION_DEFAULT
};
static_assert(__builtin_offsetof(FormViewInput, InputValue) == 8 &&
              __builtin_offsetof(FormViewInput, Action) == 48 &&
              __builtin_offsetof(FormViewInput, DefaultId) == 52 && sizeof(FormViewInput) == 56);

// The renderer's protocol, called by the browser.
using FORM_RENDERING_PRESENT_FORM = EFI_STATUS(EFIAPI *)(FormViewData *Form, FormViewInput *Input);
using FORM_RENDERING_CLOSE_DISPLAY = VOID(EFIAPI *)();
using FORM_RENDERING_ASK_SAVE_CHANGES = UINTN(EFIAPI *)();

struct FORM_RENDERING_PROTOCOL {
  FORM_RENDERING_PRESENT_FORM PresentForm;
  FORM_RENDERING_CLOSE_DISPLAY CloseDisplay;
  FORM_RENDERING_ASK_SAVE_CHANGES AskSaveChanges;
};
static_assert(sizeof(FORM_RENDERING_PROTOCOL) == 24);

// The browser's protocol, called by the renderer: a key that, pressed on any form, asks for
// Action (and DefaultId with BROWSER_ACTION_DEFAULT), shown with HelpString; and whether a
// submitted change asked for a platform reset.
using BROWSER_CONTROL_ADD_HOT_KEY = EFI_STATUS(EFIAPI *)(EFI_INPUT_KEY *KeyData, UINT32 Action,
                                                         UINT16 DefaultId, CHAR16 *HelpString);
using BROWSER_CONTROL_CHECK_RESET_PENDING = BOOLEAN(EFIAPI *)();

struct BROWSER_CONTROL_PROTOCOL {
  BROWSER_CONTROL_ADD_HOT_KEY AddHotKey;
  BROWSER_CONTROL_CHECK_RESET_PENDING CheckResetPending;
};
static_assert(sizeof(BROWSER_CONTROL_PROTOCOL) == 16);
