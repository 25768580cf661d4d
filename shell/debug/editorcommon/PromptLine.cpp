// The prompt line: a question on the bottom row and the answer typed after it, shown scrolled so
// that its end stays visible. A question holding "Yes/No" takes one character without echo.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/editorcommon/EditorScreen.h"

namespace {

// Prompt and Answer are pool strings owned here, and Answer has room for MaxChars characters and a
// terminator. Input belongs to the caller and must outlive the questions asked.
struct PromptLineState {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = nullptr;
  CHAR16 *Prompt = nullptr;
  CHAR16 *Answer = nullptr;
  UINTN MaxChars = 0;
};
PromptLineState gPrompt;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() {
  return ModuleSystemTable->ConOut;
}

// Shows the answer's last characters that fit between the prompt and the second-last column.
VOID RepaintAnswer(UINTN Typed, UINTN LastRow, UINTN LastColumn) {
  UINTN PromptChars = CountWideChars(gPrompt.Prompt);
  // On 80 columns an 11-character prompt leaves 68 for the answer, columns 11 to 78. With 70
  // characters typed, First is 2 and the last 68 are shown, with the cursor at column 79. A prompt
  // too wide for the row gives 0 instead of a wrapped subtraction.
  UINTN Width = LastColumn > PromptChars + 1 ? LastColumn - 1 - PromptChars : 0;
  UINTN First = Typed > Width ? Typed - Width : 0;
  UINTN Shown = Typed - First;
  Console()->EnableCursor(Console(), FALSE);
  // Padding to Width blanks the cell of a character that Backspace removed.
  PrintLiteralAt(INTN(PromptChars), INTN(LastRow - 1), gPrompt.Answer + First, Shown, Width);
  Console()->EnableCursor(Console(), TRUE);
  Console()->SetCursorPosition(Console(), PromptChars + Shown, LastRow - 1);
}

} // namespace

VOID PromptLineOpen(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx) {
  // The pointers are overwritten without a release, so PromptLineClose must run before the line is
  // opened again.
  gPrompt.Input = TextInputEx;
  gPrompt.Prompt = nullptr;
  gPrompt.Answer = nullptr;
  gPrompt.MaxChars = 0;
}

VOID PromptLineClose() {
  ReleasePool(gPrompt.Prompt);
  ReleasePool(gPrompt.Answer);
  gPrompt.Prompt = nullptr;
  gPrompt.Answer = nullptr;
  gPrompt.MaxChars = 0;
}

EFI_STATUS PromptLineSetPrompt(const CHAR16 *Text) {
  ReleasePool(gPrompt.Prompt);
  gPrompt.Prompt = AppendFormatted(nullptr, u"%s ", Text);
  return gPrompt.Prompt == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS PromptLineSetLimit(UINTN MaxChars) {
  ReleasePool(gPrompt.Answer);
  // The limit stays 0 until the new buffer exists, so MaxChars never exceeds what Answer can hold.
  gPrompt.MaxChars = 0;
  gPrompt.Answer = static_cast<CHAR16 *>(ObtainZeroedPool((MaxChars + 1) * sizeof(CHAR16)));
  if (gPrompt.Answer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gPrompt.MaxChars = MaxChars;
  return EFI_SUCCESS;
}

const CHAR16 *PromptLineAnswer() {
  return gPrompt.Answer != nullptr ? gPrompt.Answer : u"";
}

EFI_STATUS PromptLineAsk(UINTN LastRow, UINTN LastColumn) {
  // A missing prompt, answer or input gives the same status as ESC, so a caller sees a question
  // that could not be asked as cancelled.
  if (gPrompt.Prompt == nullptr || gPrompt.Answer == nullptr || gPrompt.Input == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console();
  // Cursor and attribute are saved before the prompt is drawn, because drawing changes both.
  UINTN SavedColumn = UINTN(Out->Mode->CursorColumn);
  UINTN SavedRow = UINTN(Out->Mode->CursorRow);
  UINTN SavedAttribute = UINTN(Out->Mode->Attribute);
  Out->SetAttribute(Out, InverseAttribute(SavedAttribute));
  BlankScreenRow(LastRow, LastColumn, LastRow);
  PrintFormattedAt(0, INTN(LastRow - 1), u"%s", gPrompt.Prompt);
  BOOLEAN YesNo = FindWideSubstring(gPrompt.Prompt, u"Yes/No") != nullptr;
  // Nothing is echoed for these questions, so the cursor goes back to the text at once and does
  // not wait on the bottom row.
  if (YesNo) {
    Out->SetCursorPosition(Out, SavedColumn, SavedRow);
    Out->SetAttribute(Out, SavedAttribute);
  }
  UINTN Typed = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (BOOLEAN Done = FALSE; !Done;) {
    UINTN Index = 0;
    ModuleBootServices->WaitForEvent(1, &gPrompt.Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(ReadEditorKey(gPrompt.Input, &Key))) {
      continue;
    }
    // Ctrl and Alt combinations are dropped without ending the question; Shift passes, so capitals
    // can be typed.
    if (HasCommandModifier(Key.KeyState.KeyShiftState)) {
      continue;
    }
    CHAR16 Char = Key.Key.UnicodeChar;
    if (Key.Key.ScanCode == SCAN_ESC) {
      // With Typed at 0 the terminator written after the loop lands on the first character and
      // discards what was typed.
      Typed = 0;
      Result = EFI_NOT_READY;
      Done = TRUE;
    } else if (Key.Key.ScanCode != SCAN_NULL) {
      continue;
    } else if (Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
      // Enter is accepted with nothing typed, which confirms an empty answer.
      Done = TRUE;
    } else if (Char == CHAR_BACKSPACE) {
      if (Typed > 0) {
        --Typed;
        if (!YesNo) {
          RepaintAnswer(Typed, LastRow, LastColumn);
        }
      }
    } else if (Char >= 0x20 && Char <= 0x7F) {
      // Characters past the limit are ignored. The highest index written is MaxChars - 1, which
      // leaves the last element for the terminator.
      if (Typed < gPrompt.MaxChars) {
        gPrompt.Answer[Typed++] = Char;
        if (YesNo) {
          Done = TRUE;
        } else {
          RepaintAnswer(Typed, LastRow, LastColumn);
        }
      }
    }
  }
  // Backspace lowers Typed but leaves the character in the buffer. After "abc" and one Backspace,
  // Typed is 2 and the terminator replaces the "c".
  gPrompt.Answer[Typed] = u'\0';
  Out->SetCursorPosition(Out, SavedColumn, SavedRow);
  Out->SetAttribute(Out, SavedAttribute);
  return Result;
}

EFI_STATUS PromptLineChoose(const CHAR16 *Question, const CHAR16 *Letters, UINTN LastRow,
                            UINTN LastColumn, CHAR16 *Choice) {
  for (;;) {
    // Prompt and answer are set up again on every round, so a rejected letter does not carry over
    // into the next one.
    EFI_STATUS Status = PromptLineSetPrompt(Question);
    if (!EFI_ERROR(Status)) {
      Status = PromptLineSetLimit(1);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (PromptLineAsk(LastRow, LastColumn) == EFI_NOT_READY) {
      return EFI_NOT_READY;
    }
    // Enter alone leaves the answer empty. The zero character then skips the search below and the
    // question is asked again.
    CHAR16 First = PromptLineAnswer()[0];
    // The typed letter is upper-cased but Letters is not, so Letters must hold capitals: with
    // "YN", typing "n" matches N and typing "x" asks again.
    if (First >= u'a' && First <= u'z') {
      First = CHAR16(First - u'a' + u'A');
    }
    for (const CHAR16 *Letter = Letters; First != u'\0' && *Letter != u'\0'; ++Letter) {
      if (*Letter == First) {
        *Choice = First;
        return EFI_SUCCESS;
      }
    }
  }
}
