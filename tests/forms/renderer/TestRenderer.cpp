// Test driver: a form renderer driven by a script instead of a person. It installs the form
// rendering protocol, registers F9 and F10 with the browser like a real renderer, prints every
// form the browser hands it (statements, values, attributes, the browser status) and answers
// each presentation with the next line of the script held in the variable "RendererScript":
//
//   set QID N | date QID Y M D | time QID H M S | str QID TEXT | list QID A,B,C
//                               a new value for a question
//   pick QID | pickop OPCODE    select a goto, action or reset button
//   key ACTION [DEFAULTID]      a hot key's action;  esc  leave the form
//   refresh                     wait for the form's refresh event
//   ok | decide ACTION          answer a browser status
//   password QID OLD NEW        the password flow ("-" for no old password)
//   ask ACTION                  the answer of the next AskSaveChanges
//
// Without a script line a form is left (escape) and AskSaveChanges discards.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/WideString.h"
#include "uefi/protocol/FormRendering.h"

namespace {

// The variable is found by name and this GUID together, so whatever writes "RendererScript" has to
// use the same vendor GUID; otherwise the driver runs with an empty script.
constexpr EFI_GUID kScriptGuid = {
    0x7a2b5e4c, 0x9f63, 0x4da0, {0x88, 0xe5, 0x3b, 0x4a, 0x5f, 0x6e, 0x7d, 0x8c}};
// Presentation 201 is answered with BROWSER_ACTION_EXIT whatever the script holds, so a form that
// keeps coming back cannot keep the run going for ever.
constexpr UINTN kMaxPresentations = 200;

// One byte is reserved for the terminator, so a script has at most 4095 bytes. A longer variable
// does not fit, the read fails and the script counts as empty.
CHAR8 gScript[4096];
UINTN gScriptSize = 0;
// Offset of the first unread script byte. PeekLine reports the offset behind a line without moving
// this one; Act and AskSaveChanges move it once they accept the line.
UINTN gCursor = 0;
bool gLoaded = false;
UINTN gPresentations = 0;
EFI_HII_HANDLE gLastHandle = nullptr;
// String id of the last new password handed to the browser, or 0 when none is pending.
// PasswordFlow sets it and ReportPasswordString clears it at the next presentation.
EFI_STRING_ID gPasswordString = 0;
EFI_HANDLE gHandle = nullptr;

// Called from both PresentForm and AskSaveChanges because either may be the browser's first call;
// the variable is read then, not when the driver starts.
void LoadScript() {
  if (gLoaded) {
    return;
  }
  // Set before the read, so a missing variable is looked up once and later calls keep the empty
  // script.
  gLoaded = true;
  UINTN Size = sizeof gScript - 1;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(u"RendererScript", &kScriptGuid, &Attributes,
                                                   &Size, gScript))) {
    // A failed GetVariable can leave the size it needs in Size; zero keeps the terminator written
    // below inside gScript.
    Size = 0;
  }
  gScriptSize = Size;
  gScript[Size] = 0;
}

// The next script line into Line (NUL-terminated, without its end); false at the end.
bool PeekLine(CHAR8 *Line, UINTN Max, UINTN *Next) {
  UINTN At = gCursor;
  // Runs of line ends are skipped together, so CR LF pairs and blank lines yield no empty line.
  // After "esc" in "esc\r\nok" the offset stands on the CR, and the next call starts at "ok".
  while (At < gScriptSize && (gScript[At] == '\n' || gScript[At] == '\r')) {
    ++At;
  }
  if (At >= gScriptSize) {
    return false;
  }
  UINTN N = 0;
  while (At < gScriptSize && gScript[At] != '\n' && gScript[At] != '\r') {
    // A line longer than Max - 1 characters is cut, but the scan still runs to its end, so the
    // tail is not taken for the next command.
    if (N + 1 < Max) {
      Line[N++] = gScript[At];
    }
    ++At;
  }
  Line[N] = 0;
  *Next = At;
  return true;
}

// Splits Line into words in place.
UINTN Words(CHAR8 *Line, CHAR8 **Out, UINTN Max) {
  // The words in Out point into Line, so they live only as long as that buffer. Each space before
  // a word becomes a NUL that ends the word before it: "set 5 12" gives "set", "5" and "12".
  UINTN N = 0;
  CHAR8 *P = Line;
  while (*P != 0 && N < Max) {
    while (*P == ' ') {
      *P++ = 0;
    }
    if (*P == 0) {
      break;
    }
    Out[N++] = P;
    while (*P != 0 && *P != ' ') {
      ++P;
    }
  }
  return N;
}

// A null Text counts as 0, which lets Act pass words the script line left out. Decimal reading
// stops at the first other character, so "3,1,2" gives 3; the list command depends on that.
UINT64 Number(const CHAR8 *Text) {
  UINT64 V = 0;
  if (Text == nullptr) {
    return 0;
  }
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    for (Text += 2; *Text != 0; ++Text) {
      CHAR8 C = *Text;
      // Setting bit 0x20 folds upper case letters to lower case: for "0x1F", '1' gives 1, then 'F'
      // gives 15, and 1 * 16 + 15 is 31.
      V = V * 16 + UINT64(C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10);
    }
    return V;
  }
  for (; *Text >= '0' && *Text <= '9'; ++Text) {
    V = V * 10 + UINT64(*Text - '0');
  }
  return V;
}

// Makes one CHAR16 of each byte, without decoding UTF-8. The zeroed pool supplies the terminator,
// and the caller releases the buffer.
CHAR16 *Widen(const CHAR8 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) {
    ++N;
  }
  auto *Out = static_cast<CHAR16 *>(ObtainZeroedPool((N + 1) * sizeof(CHAR16)));
  for (UINTN I = 0; I < N; ++I) {
    Out[I] = CHAR16(Text[I]);
  }
  return Out;
}

bool IsQuestion(UINT8 Op) {
  switch (Op) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_STRING_OP:
    return true;
  default:
    return false;
  }
}

// Reads the id straight from the opcode bytes: a 2-byte opcode header, 4 bytes of prompt and help
// ids, then the question id, low byte first. The low 7 bits of byte 1 are the opcode's length, and
// 13 bytes are needed for a whole question header. Returns 0 for anything without an id.
UINT16 QuestionIdOf(const FormViewStatement &S) {
  const auto *P = reinterpret_cast<const UINT8 *>(S.OpCode);
  if (!IsQuestion(P[0]) || (P[1] & 0x7F) < 13) {
    return 0;
  }
  return UINT16(P[6] | (P[7] << 8));
}

UINT16 Read16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}

// The opcode, not the value's type, decides the format. A password shows only as "*", so its text
// does not reach the console log.
void PrintValue(const FormViewStatement &S) {
  const FormViewValue &V = S.CurrentValue;
  const UINT8 Op = S.OpCode->OpCode;
  if (Op == EFI_IFR_PASSWORD_OP) {
    PrintToConsole(u"*");
  } else if (Op == EFI_IFR_STRING_OP) {
    PrintToConsole(u"'%s'", V.Buffer != nullptr ? reinterpret_cast<const CHAR16 *>(V.Buffer) : u"");
  } else if (Op == EFI_IFR_ORDERED_LIST_OP) {
    // Each buffer byte is printed as one entry, zero bytes included, so the output also shows how
    // long the stored list is.
    for (UINTN I = 0; I < V.BufferLen && V.Buffer != nullptr; ++I) {
      PrintToConsole(I == 0 ? u"%d" : u",%d", UINT32(V.Buffer[I]));
    }
  } else if (Op == EFI_IFR_DATE_OP) {
    PrintToConsole(u"%d/%d/%d", UINT32(V.Value.date.Year), UINT32(V.Value.date.Month),
                   UINT32(V.Value.date.Day));
  } else if (Op == EFI_IFR_TIME_OP) {
    PrintToConsole(u"%d:%d:%d", UINT32(V.Value.time.Hour), UINT32(V.Value.time.Minute),
                   UINT32(V.Value.time.Second));
  } else {
    PrintToConsole(u"%ld", V.Value.u64);
  }
}

// Prints ids instead of texts, so the output does not change with the language. Subtitles recurse
// into their nested statements between braces.
void PrintStatements(const ListLink *Head) {
  for (FormViewStatement &S : ListRange<FormViewStatement, &FormViewStatement::Link>(Head)) {
    const auto *P = reinterpret_cast<const UINT8 *>(S.OpCode);
    UINT16 Qid = QuestionIdOf(S);
    switch (P[0]) {
    case EFI_IFR_SUBTITLE_OP:
      PrintToConsole(u" sub:%d{", UINT32(Read16(P + 2)));
      PrintStatements(&S.NestedStatementListHead);
      PrintToConsole(u" }");
      // Leaves out the "~" and "!" marks below, so a subtitle's own attributes are not printed.
      continue;
    case EFI_IFR_TEXT_OP:
      PrintToConsole(u" text:%d", UINT32(Read16(P + 2)));
      break;
    case EFI_IFR_REF_OP:
      PrintToConsole(u" goto:%x", UINT32(Qid));
      break;
    case EFI_IFR_ACTION_OP:
      PrintToConsole(u" action:%x", UINT32(Qid));
      break;
    case EFI_IFR_RESET_BUTTON_OP:
      PrintToConsole(u" reset");
      break;
    default:
      PrintToConsole(u" %x=", UINT32(Qid));
      PrintValue(S);
      break;
    }
    if (S.Attribute & FORM_VIEW_STATEMENT_GRAY_OUT) {
      PrintToConsole(u"~");
    }
    if (S.Attribute & (FORM_VIEW_STATEMENT_READ_ONLY | FORM_VIEW_STATEMENT_LOCKED)) {
      PrintToConsole(u"!");
    }
  }
}

// Searches depth first, each statement before its nested ones, and returns the first match. A
// nonzero Qid alone decides; with Qid 0 the opcode is compared, which reaches statements without
// an id, such as a reset button.
FormViewStatement *FindStatement(const ListLink *Head, UINT16 Qid, UINT8 Op) {
  for (FormViewStatement &S : ListRange<FormViewStatement, &FormViewStatement::Link>(Head)) {
    if ((Qid != 0 && QuestionIdOf(S) == Qid) || (Qid == 0 && S.OpCode->OpCode == Op)) {
      return &S;
    }
    if (FormViewStatement *Inner = FindStatement(&S.NestedStatementListHead, Qid, Op)) {
      return Inner;
    }
  }
  return nullptr;
}

void PrintForm(const FormViewData *Form) {
  PrintToConsole(u"form %d", UINT32(Form->FormId));
  if (Form->BrowserStatus != 0) {
    PrintToConsole(u" status %x", Form->BrowserStatus);
  }
  if (Form->HighlightedStatement != nullptr) {
    const auto *P = reinterpret_cast<const UINT8 *>(Form->HighlightedStatement->OpCode);
    UINT16 Qid = QuestionIdOf(*Form->HighlightedStatement);
    if (Qid != 0) {
      PrintToConsole(u" hl %x", UINT32(Qid));
    } else {
      // Without a question id the opcode and the prompt's string id identify the highlighted
      // statement.
      PrintToConsole(u" hl op %x string %d", UINT32(P[0]), UINT32(Read16(P + 2)));
    }
  }
  if (Form->SettingsChanged) {
    PrintToConsole(u" changed");
  }
  if (Form->Attribute & FORM_VIEW_FORM_MODAL) {
    PrintToConsole(u" modal");
  }
  if (Form->Attribute & FORM_VIEW_FORM_LOCKED) {
    PrintToConsole(u" locked");
  }
  if (Form->FormRefreshEvent != nullptr) {
    PrintToConsole(u" refresh");
  }
  if (Form->ScreenDimensions != nullptr) {
    PrintToConsole(u" screen %d-%d", UINT32(Form->ScreenDimensions->LeftColumn),
                   UINT32(Form->ScreenDimensions->RightColumn));
  }
  // With a browser status pending only the head of the line is printed; the statements appear
  // again when the form is shown without a status.
  if (Form->BrowserStatus == 0) {
    PrintToConsole(u":");
    PrintStatements(&Form->StatementListHead);
  }
  PrintToConsole(u"\r\n");
}

// Whether the string that carried the last new password was emptied by the browser.
void ReportPasswordString(EFI_HII_HANDLE Handle) {
  if (gPasswordString == 0) {
    return;
  }
  // Looked up at the presentation after the password was entered, when the browser has had the
  // value. A string that cannot be found is reported as kept.
  CHAR16 *Text = LookUpHiiString(Handle, gPasswordString, nullptr);
  PrintToConsole(u"password string %s\r\n", Text != nullptr && *Text == 0 ? u"emptied" : u"kept");
  if (Text != nullptr) {
    ReleasePool(Text);
  }
  gPasswordString = 0;
}

// Hands the text over in two ways: as a buffer as long as the question's current value, and as a
// new string in the form's package list whose id goes into the value. The buffer is not released
// here; it leaves through Input.
EFI_STATUS NewTextValue(FormViewData *Form, FormViewStatement *S, const CHAR8 *Text,
                        FormViewInput *Input) {
  CHAR16 *Wide = Widen(Text);
  UINTN Length = S->CurrentValue.BufferLen;
  auto *Buffer = static_cast<UINT8 *>(ObtainZeroedPool(Length + 2));
  UINTN Chars = CountWideChars(Wide);
  // Text longer than the value is cut: with a BufferLen of 8, "abcdef" needs 12 bytes and only
  // "abcd" is copied. The 2 extra zeroed bytes still terminate it.
  MoveBytes(Buffer, Wide, Chars * 2 < Length ? Chars * 2 : Length);
  Input->SelectedStatement = S;
  Input->InputValue = S->CurrentValue;
  Input->InputValue.Type = EFI_IFR_TYPE_STRING;
  Input->InputValue.Buffer = Buffer;
  Input->InputValue.BufferLen = UINT16(Length);
  Input->InputValue.Value.string = StoreHiiString(Form->HiiHandle, 0, Wide, nullptr);
  // Wiped before the release because the text may be a password; Chars was counted earlier, while
  // the text was still there.
  ZeroBytes(Wide, Chars * 2);
  ReleasePool(Wide);
  return EFI_SUCCESS;
}

void PasswordFlow(FormViewData *Form, FormViewStatement *S, CHAR8 **W, UINTN N,
                  FormViewInput *Input) {
  if (S->PasswordCheck == nullptr || N < 4) {
    PrintToConsole(u"password: no check\r\n");
    return;
  }
  CHAR16 Empty[1] = {0};
  // The empty password asks whether an old one is needed. Success goes straight on to the new
  // password, EFI_UNSUPPORTED ends the flow, and another error means OLD has to be checked first.
  EFI_STATUS Status = S->PasswordCheck(Form, S, Empty);
  PrintToConsole(u"password check: %r\r\n", Status);
  if (Status == EFI_UNSUPPORTED) {
    return;
  }
  if (EFI_ERROR(Status)) {
    CHAR16 *Old = Widen(W[2]);
    Status = S->PasswordCheck(Form, S, Old);
    ZeroBytes(Old, CountWideChars(Old) * 2);
    ReleasePool(Old);
    PrintToConsole(u"password old: %r\r\n", Status);
    if (EFI_ERROR(Status)) {
      return;
    }
  }
  // A NEW word of just "-" ends the flow with a null password and leaves Input without a selected
  // statement or value.
  if (W[3][0] == '-' && W[3][1] == 0) {
    S->PasswordCheck(Form, S, nullptr);
    return;
  }
  NewTextValue(Form, S, W[3], Input);
  gPasswordString = Input->InputValue.Value.string;
}

// Turns one script line into one answer in Input. At the end of the script it leaves the form, so
// a script that is too short still finishes.
void Act(FormViewData *Form, FormViewInput *Input) {
  CHAR8 Line[256];
  UINTN Next = 0;
  if (!PeekLine(Line, sizeof Line, &Next)) {
    Input->Action = BROWSER_ACTION_FORM_EXIT;
    return;
  }
  // Words missing from the line stay null and read as 0 through Number, so "key 4" has default id
  // 0.
  CHAR8 *W[6] = {};
  UINTN N = Words(Line, W, 6);
  if (N == 0) {
    gCursor = Next;
    return;
  }
  auto Is = [&](const char *Word) {
    return CompareNarrowCount(W[0], reinterpret_cast<const CHAR8 *>(Word), 16) == 0;
  };
  if (Is("ask")) {
    // Returns before the cursor moves, so the line is still there for the AskSaveChanges call that
    // leaving may bring.
    Input->Action = BROWSER_ACTION_FORM_EXIT; // out of step with the browser: leave
    PrintToConsole(u"script: ask while a form is shown\r\n");
    return;
  }
  // From here the line is used up even when its command fails; a bad line therefore costs one
  // presentation and is not repeated.
  gCursor = Next;
  if (Is("esc")) {
    Input->Action = BROWSER_ACTION_FORM_EXIT;
  } else if (Is("ok")) {
    Input->Action = 0;
  } else if (Is("decide") || Is("key")) {
    Input->Action = UINT32(Number(W[1]));
    Input->DefaultId = UINT16(Number(W[2]));
  } else if (Is("refresh")) {
    UINTN Index = 0;
    if (Form->FormRefreshEvent != nullptr) {
      ModuleBootServices->WaitForEvent(1, &Form->FormRefreshEvent, &Index);
      PrintToConsole(u"refreshed\r\n");
    }
    Input->Action = BROWSER_ACTION_NONE;
  } else if (Is("pickop")) {
    Input->SelectedStatement = FindStatement(&Form->StatementListHead, 0, UINT8(Number(W[1])));
  } else {
    // The remaining commands have the question id as their second word. An unknown id leaves Input
    // as the browser passed it.
    FormViewStatement *S = FindStatement(&Form->StatementListHead, UINT16(Number(W[1])), 0);
    if (S == nullptr) {
      PrintToConsole(u"script: no question %a\r\n", W[1]);
      return;
    }
    if (Is("pick")) {
      Input->SelectedStatement = S;
      return;
    }
    if (Is("password")) {
      PasswordFlow(Form, S, W, N, Input);
      return;
    }
    if (Is("str")) {
      NewTextValue(Form, S, N > 2 ? W[2] : reinterpret_cast<const CHAR8 *>(""), Input);
      return;
    }
    Input->SelectedStatement = S;
    // Starting from the current value keeps its type and buffer length, so the branches below
    // replace only the part they change.
    Input->InputValue = S->CurrentValue;
    if (Is("set")) {
      Input->InputValue.Value.u64 = Number(W[2]);
    } else if (Is("date")) {
      Input->InputValue.Value.date = {UINT16(Number(W[2])), UINT8(Number(W[3])),
                                      UINT8(Number(W[4]))};
    } else if (Is("time")) {
      Input->InputValue.Value.time = {UINT8(Number(W[2])), UINT8(Number(W[3])),
                                      UINT8(Number(W[4]))};
    } else if (Is("list")) {
      // A fresh buffer leaves the browser's current list alone. Entries past BufferLen are ignored
      // and missing ones stay 0: "2,1" for a 3-byte list gives 2, 1, 0.
      auto *Buffer = static_cast<UINT8 *>(ObtainZeroedPool(S->CurrentValue.BufferLen));
      const CHAR8 *P = W[2];
      for (UINTN I = 0; I < S->CurrentValue.BufferLen && P != nullptr && *P != 0; ++I) {
        Buffer[I] = UINT8(Number(P));
        while (*P != 0 && *P != ',') {
          ++P;
        }
        if (*P == ',') {
          ++P;
        }
      }
      Input->InputValue.Buffer = Buffer;
    } else {
      // Takes back the selection made above, so an unknown command does not submit the unchanged
      // value as an answer.
      Input->SelectedStatement = nullptr;
      Input->InputValue.Type = EFI_IFR_TYPE_UNDEFINED;
      PrintToConsole(u"script: unknown command %a\r\n", W[0]);
    }
  }
}

// The password report comes before the form's own line, and the limit is tested after printing, so
// the presentation that ends the run is still in the output.
EFI_STATUS EFIAPI PresentForm(FormViewData *Form, FormViewInput *Input) {
  if (Form == nullptr || Input == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LoadScript();
  ReportPasswordString(Form->HiiHandle);
  gLastHandle = Form->HiiHandle;
  PrintForm(Form);
  if (++gPresentations > kMaxPresentations) {
    Input->Action = BROWSER_ACTION_EXIT;
    return EFI_SUCCESS;
  }
  Act(Form, Input);
  return EFI_SUCCESS;
}

VOID EFIAPI CloseDisplay() {
  PrintToConsole(u"close display\r\n");
}

// Uses the next line only if it starts with "ask"; another command stays for the next form and the
// answer is discard. In "ask 2" the number starts at offset 4.
UINTN EFIAPI AskSaveChanges() {
  LoadScript();
  CHAR8 Line[64];
  UINTN Next = 0;
  UINTN Answer = BROWSER_ACTION_DISCARD;
  if (PeekLine(Line, sizeof Line, &Next) && Line[0] == 'a' && Line[1] == 's' && Line[2] == 'k') {
    Answer = UINTN(Number(Line + 4));
    gCursor = Next;
  }
  PrintToConsole(u"ask save: %d\r\n", UINT32(Answer));
  return Answer;
}

// The protocol database keeps a pointer to this structure, so it needs static storage that
// outlives ImageMain.
FORM_RENDERING_PROTOCOL gRendering = {
    .PresentForm = PresentForm,
    .CloseDisplay = CloseDisplay,
    .AskSaveChanges = AskSaveChanges,
};

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = ModuleBootServices->InstallProtocolInterface(
      &gHandle, &FORM_RENDERING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gRendering);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BROWSER_CONTROL_PROTOCOL *Control = nullptr;
  // The hot keys are optional: without the browser control protocol the driver still loads and
  // presents forms.
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&BROWSER_CONTROL_PROTOCOL_GUID, nullptr,
                                                    reinterpret_cast<VOID **>(&Control)))) {
    // UEFI scan codes with no Unicode character: 0x14 is F10 and 0x13 is F9.
    EFI_INPUT_KEY F10 = {0x14, 0}, F9 = {0x13, 0};
    CHAR16 Save[] = u"F10=Save", Defaults[] = u"F9=Reset to Defaults";
    Control->AddHotKey(&F10, BROWSER_ACTION_SUBMIT, 0, Save);
    Control->AddHotKey(&F9, BROWSER_ACTION_DEFAULT, 0, Defaults);
  }
  return EFI_SUCCESS;
}
