// The string editor (strings and passwords) and the password flow. The editor is a box in the
// form area with the prompt and one input line; a password is echoed as '*'. Every buffer that
// held typed text is zeroed before it is freed, on every path, and no copy outlives the call:
// the new password reaches the browser only through the input record and an HII string that the
// browser empties once it has read it.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/MenuRows.h"
#include "formrender/decoration/Decoration.h"

namespace {

// The check function's answer for a question whose owner handles no password.
constexpr EFI_STATUS kNoPasswordHandling = EFI_STATUS(0xA000000000000002ULL);

UINTN Chars(const CHAR16 *T) {
  UINTN N = 0;
  while (T[N] != 0) {
    ++N;
  }
  return N;
}

// Repeats the box until enter is pressed. An empty key also ends it, since otherwise a console
// that gives no keys would keep it looping.
void EnterDialog(EFI_STRING_ID Message) {
  for (;;) {
    EFI_INPUT_KEY Key = {};
    ShowDialogBox(&Key, EngineText(Message), EngineText(STR_PRESS_ENTER));
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN ||
        (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL)) {
      return;
    }
  }
}

void SizesOf(const FormViewStatement *S, UINTN &Min, UINTN &Max) {
  const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
  const UINTN Length = S->OpCode->Length & 0x7F;
  Min = Max = 0;
  // A password's limits are two 16-bit numbers, low byte first, so the bytes 08 01 mean 0x0108 =
  // 264. The other form has one byte for each limit, and an opcode that is too short gives 0 for
  // both.
  if (S->OpCode->OpCode == EFI_IFR_PASSWORD_OP && Length >= 17) {
    Min = UINTN(P[13] | (P[14] << 8));
    Max = UINTN(P[15] | (P[16] << 8));
  } else if (Length >= 15) {
    Min = P[13];
    Max = P[14];
  }
}

// A zero-filled pool buffer of Chars + 1 characters.
CHAR16 *NewBuffer(UINTN Max) {
  return static_cast<CHAR16 *>(ObtainZeroedPool((Max + 1) * sizeof(CHAR16)));
}

// Max must be the number given to NewBuffer, since it sets how many bytes are cleared. The pointer
// is passed by reference and set to null, so a second call does nothing.
void Wipe(CHAR16 *&Buffer, UINTN Max) {
  if (Buffer != nullptr) {
    ZeroBytes(Buffer, (Max + 1) * sizeof(CHAR16));
    ReleasePool(Buffer);
    Buffer = nullptr;
  }
}

// The edited text into the input record: a pool copy of the statement's length and a new HII
// string of the form.
EFI_STATUS HandText(MenuRowRecord *Row, const CHAR16 *Text) {
  RendererState &R = Renderer();
  FormViewStatement *S = Row->Statement;
  if (R.Input == nullptr) {
    return EFI_SUCCESS;
  }
  // The two extra zero bytes end the text even when it fills the whole value length.
  auto *Copy = static_cast<UINT8 *>(ObtainZeroedPool(S->CurrentValue.BufferLen + 2u));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Bytes = Chars(Text) * sizeof(CHAR16);
  // The copy is cut at the value's length: a length of 8 bytes takes four characters.
  MoveBytes(Copy, Text, Bytes < S->CurrentValue.BufferLen ? Bytes : S->CurrentValue.BufferLen);
  R.Input->SelectedStatement = S;
  // Copies the other members of the value first; the type, buffer and string id are then replaced
  // so that they describe the new text. The statement's own value is not changed.
  R.Input->InputValue = S->CurrentValue;
  R.Input->InputValue.Type = EFI_IFR_TYPE_STRING;
  R.Input->InputValue.Buffer = Copy;
  R.Input->InputValue.Value.string = StoreHiiString(Row->Handle, 0, Text, nullptr);
  return EFI_SUCCESS;
}

// Edits Buffer (Max + 1 characters) in a box with Prompt; EFI_DEVICE_ERROR when cancelled or
// shorter than Min.
EFI_STATUS ReadStringInput(const CHAR16 *Prompt, CHAR16 *Buffer, UINTN Min, UINTN Max,
                           bool Password) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const EFI_SCREEN_DESCRIPTOR &A = Renderer().FormArea;
  const UINTN W = A.RightColumn - A.LeftColumn;
  UINTN Width = GetStringDisplayWidth(Prompt) / 2 - 1;
  // The box is as wide as the prompt or the longest input with one cell for the cursor, whichever
  // is more, and is then cut to the form area.
  Width = Width > Max + 1 ? Width : Max + 1;
  if (W < Width + 2) {
    Width = W > 2 ? W - 2 : 1;
  }
  const UINTN Left = A.LeftColumn + (W - 2 - Width) / 2 + 1;
  const UINTN Right = Left + Width + 1;
  const UINTN Height = A.BottomRow - A.TopRow;
  // The box is six rows high, from Top to Top + 5. In an area of 20 rows it starts 6 rows below
  // the first one.
  const UINTN Top = A.TopRow + (Height > 6 ? (Height - 6) / 2 : 1) - 1;
  const BOOLEAN Visible = O->Mode->CursorVisible;
  O->SetAttribute(O, kPopupAttribute);
  PrintCharAt(Left, Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Top, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Top, BOXDRAW_DOWN_LEFT);
  // Four inner lines: the second takes the prompt and the third, in its own colours, the input.
  for (UINTN Line = 1; Line <= 4; ++Line) {
    O->SetAttribute(O, kPopupAttribute);
    PrintCharAt(Left, Top + Line, BOXDRAW_VERTICAL);
    ClearLines(Left + 1, Right - 1, Top + Line, Top + Line,
               Line == 3 ? kInputAttribute : kPopupAttribute);
    O->SetAttribute(O, kPopupAttribute);
    PrintCharAt(Right, Top + Line, BOXDRAW_VERTICAL);
  }
  const UINTN PromptChars = GetStringDisplayWidth(Prompt) / 2 - 1;
  UINTN PromptAt = A.LeftColumn + 1 + (W > PromptChars + 1 ? (W - (PromptChars + 1)) / 2 : 0);
  // A prompt wider than the box starts just inside the left border and is cut at the right one.
  PromptAt = PromptAt < Left + 1 ? Left + 1 : PromptAt;
  O->SetAttribute(O, kPopupAttribute);
  PrintStringAt(PromptAt, Top + 2, Prompt, Right - PromptAt);
  PrintCharAt(Left, Top + 5, BOXDRAW_UP_RIGHT);
  for (UINTN C = Left + 1; C < Right; ++C) {
    PrintCharAt(kAtCursor, Top + 5, BOXDRAW_HORIZONTAL);
  }
  PrintCharAt(Right, Top + 5, BOXDRAW_UP_LEFT);
  O->EnableCursor(O, TRUE);
  const UINTN InputAt = Left + 2 < Right ? Left + 2 : Left + 1;
  // One cell of Room is kept for the cursor. With Room 10 and 12 characters, display starts at
  // index 3 and shows the last nine.
  const UINTN Room = Right > InputAt ? Right - InputAt : 1;
  // Editing starts behind whatever text the caller left in the buffer, so a caller that wants an
  // empty field must clear it first.
  UINTN Length = Chars(Buffer), Cursor = Length;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  CHAR16 Shown[512];
  for (;;) {
    // The input line: the text (or its '*'), its end kept in view.
    const UINTN From = Length > Room - 1 ? Length - (Room - 1) : 0;
    UINTN N = 0;
    for (UINTN I = From; I < Length && N + 1 < 512; ++I) {
      Shown[N++] = Password ? u'*' : Buffer[I];
    }
    Shown[N] = 0;
    O->SetAttribute(O, kNormalAttribute);
    PrintStringAt(InputAt, Top + 3, Shown, Room);
    // The display copy is cleared as soon as it is printed, before the wait for the next key,
    // because it may hold the typed text.
    ZeroBytes(Shown, sizeof Shown);
    O->SetCursorPosition(O, InputAt + (Cursor - From), Top + 3);
    EFI_INPUT_KEY Key = WaitForKey();
    if (Key.ScanCode == SCAN_ESC || (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == 0)) {
      break;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      // Input that is too short ends the editing once the message is answered; the status stays
      // EFI_DEVICE_ERROR and the user does not return to the line.
      if (Length < Min) {
        for (;;) {
          EFI_INPUT_KEY Answer = {};
          ShowDialogBox(&Answer, EngineText(STR_TOO_FEW_CHARS), EngineText(STR_PRESS_ENTER));
          if (Answer.UnicodeChar == CHAR_CARRIAGE_RETURN ||
              (Answer.ScanCode == SCAN_NULL && Answer.UnicodeChar == 0)) {
            break;
          }
        }
        break;
      }
      Status = EFI_SUCCESS;
      break;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Cursor > 0) {
        // The tail moves together with its terminator. With 5 characters and the cursor at 3, the
        // three units at 3, 4 and 5 move to 2.
        MoveBytes(Buffer + Cursor - 1, Buffer + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
        --Cursor, --Length;
      }
    } else if (Key.ScanCode == SCAN_DELETE) {
      if (Cursor < Length) {
        // One unit less than for backspace: the character under the cursor is overwritten by the
        // tail behind it, including the terminator.
        MoveBytes(Buffer + Cursor, Buffer + Cursor + 1, (Length - Cursor) * sizeof(CHAR16));
        --Length;
      }
    } else if (Key.ScanCode == SCAN_RIGHT) {
      Cursor += Cursor < Length ? 1 : 0;
    } else if (Key.ScanCode == SCAN_LEFT) {
      Cursor -= Cursor > 0 ? 1 : 0;
    } else if (Key.UnicodeChar != CHAR_NULL && Length < Max) {
      // Opens a gap at the cursor by moving the tail and its terminator up one. Since Length is
      // below Max, the terminator still fits in the Max + 1 units; once the buffer is full,
      // further characters are ignored.
      MoveBytes(Buffer + Cursor + 1, Buffer + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
      Buffer[Cursor++] = Key.UnicodeChar;
      ++Length;
    }
  }
  O->SetAttribute(O, kInputAttribute);
  // The cursor's visibility goes back to what it was. The typed text stays in the caller's buffer
  // even after a cancel, so the caller has to wipe it.
  O->EnableCursor(O, Visible);
  return Status;
}

} // namespace

EFI_STATUS EditString(MenuRowRecord *Row) {
  FormViewStatement *S = Row->Statement;
  UINTN Min, Max;
  SizesOf(S, Min, Max);
  CHAR16 *Buffer = NewBuffer(Max);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (S->CurrentValue.Buffer != nullptr) {
    const auto *Current = reinterpret_cast<const CHAR16 *>(S->CurrentValue.Buffer);
    // Edits a copy, so that a cancel leaves the question as it was. Copying stops at the limit, at
    // the end of the stored bytes or at a terminator, whichever comes first.
    for (UINTN I = 0; I < Max && I * 2 < S->CurrentValue.BufferLen && Current[I] != 0; ++I) {
      Buffer[I] = Current[I];
    }
  }
  EFI_STATUS Status = ReadStringInput(EngineText(STR_TYPE_DATA), Buffer, Min, Max, false);
  if (!EFI_ERROR(Status)) {
    Status = HandText(Row, Buffer);
  }
  // Wiped after success and failure alike; HandText has made its own copies by now.
  Wipe(Buffer, Max);
  return Status;
}

// The check function steers the flow: its answer to an empty password decides whether the old one
// is asked for, and then the new one is typed twice. If that input fails or the two differ, the
// check function is called with null before the flow ends.
EFI_STATUS RunPasswordFlow(MenuRowRecord *Row) {
  FormViewStatement *S = Row->Statement;
  FormViewData *Form = Renderer().Form;
  if (S->PasswordCheck == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Min, Max;
  SizesOf(S, Min, Max);
  // Allocated before the first check, so running out of memory here ends the flow before the check
  // function has been called.
  CHAR16 *First = NewBuffer(Max);
  if (First == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 Empty[1] = {0};
  EFI_STATUS Status = S->PasswordCheck(Form, S, Empty);
  // Both answers are error codes themselves, so they must be picked out before the general error
  // test, which would ask for the old password.
  if (Status == kNoPasswordHandling || Status == EFI_UNSUPPORTED) {
    if (Status == EFI_UNSUPPORTED) {
      EnterDialog(STR_NOT_INTERACTIVE);
    }
    Wipe(First, Max);
    return EFI_DEVICE_ERROR; // nothing changed
  }
  if (EFI_ERROR(Status)) {
    // The old password is read with a minimum of 0, so a short entry reaches the check function
    // instead of being refused here.
    Status = ReadStringInput(EngineText(STR_TYPE_PASSWORD), First, 0, Max, true);
    if (EFI_ERROR(Status)) {
      Wipe(First, Max);
      return Status;
    }
    Status = S->PasswordCheck(Form, S, First);
    // This answer means a wrong password and gets its own message; other errors end the flow
    // without one.
    if (Status == EFI_NOT_READY) {
      Wipe(First, Max);
      EnterDialog(STR_WRONG_PASSWORD);
      return EFI_NOT_READY;
    }
    if (EFI_ERROR(Status)) {
      Wipe(First, Max);
      return EFI_DEVICE_ERROR; // nothing changed
    }
  }
  // The buffer is used again for the new password, and ReadStringInput would otherwise start with
  // the old one in the field.
  ZeroBytes(First, (Max + 1) * sizeof(CHAR16));
  Status = ReadStringInput(EngineText(STR_TYPE_NEW_PASSWORD), First, Min, Max, true);
  if (EFI_ERROR(Status)) {
    S->PasswordCheck(Form, S, nullptr);
    Wipe(First, Max);
    return Status;
  }
  CHAR16 *Second = NewBuffer(Max);
  if (Second == nullptr) {
    S->PasswordCheck(Form, S, nullptr);
    Wipe(First, Max);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReadStringInput(EngineText(STR_CONFIRM_PASSWORD), Second, Min, Max, true);
  if (EFI_ERROR(Status)) {
    S->PasswordCheck(Form, S, nullptr);
    Wipe(First, Max);
    Wipe(Second, Max);
    return Status;
  }
  // Equal lengths are required first, as comparing only the characters of First would accept "abc"
  // against "abcd".
  bool Same = Chars(First) == Chars(Second) &&
              CompareBytes(First, Second, Chars(First) * sizeof(CHAR16)) == 0;
  if (Same) {
    Status = HandText(Row, First);
  } else {
    S->PasswordCheck(Form, S, nullptr);
    Status = EFI_INVALID_PARAMETER;
  }
  // Both copies are wiped before the dialog below, which may wait for a key for a long time.
  Wipe(First, Max);
  Wipe(Second, Max);
  if (!Same) {
    EnterDialog(STR_PASSWORDS_DIFFER);
  }
  return Status;
}
