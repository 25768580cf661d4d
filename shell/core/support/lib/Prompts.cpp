// Prompts: keys read from the console until one is accepted, echoed as the kind says.
#include "shell/core/support/lib/Prompts.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Blocks until the console signals a key, then takes it. The result is that of the read alone, so
// a failed wait shows up only if the read fails too.
EFI_STATUS ReadKey(EFI_INPUT_KEY &Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  UINTN Index = 0;
  ModuleBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
  return In->ReadKeyStroke(In, &Key);
}

// The answer a key gives under Kind; -1 when the kind does not accept it.
INT32 AnswerOf(UINT32 Kind, CHAR16 Char) {
  // Folds only A to Z, so "Y" and "y" give the same answer.
  CHAR16 Lower = Char >= u'A' && Char <= u'Z' ? CHAR16(Char - u'A' + u'a') : Char;
  switch (Kind) {
  case PromptYesNo:
  case PromptYesNoCancel:
  case PromptYesNoAllCancel:
    if (Lower == u'y') {
      return ResponseYes;
    }
    if (Lower == u'n') {
      return ResponseNo;
    }
    // The three yes/no kinds share this case, and the kind tests narrow it: "c" is refused by
    // PromptYesNo, and "a" is accepted by PromptYesNoAllCancel alone.
    if (Lower == u'c' && Kind != PromptYesNo) {
      return ResponseCancel;
    }
    if (Lower == u'a' && Kind == PromptYesNoAllCancel) {
      return ResponseAll;
    }
    return -1;
  case PromptQuitContinue:
    return Lower == u'q' ? ResponseQuit : ResponseContinue;
  case PromptEnterContinue:
    return Char == CHAR_CARRIAGE_RETURN ? ResponseContinue : -1;
  default:
    return ResponseContinue;
  }
}

bool Echoes(UINT32 Kind, CHAR16 Char) {
  if (Kind == PromptAnyKeyContinue) {
    return false;
  }
  // Keys without a printable character, such as the arrows with a UnicodeChar of 0, are not echoed
  // for this kind.
  if (Kind == PromptYesNoAllCancel) {
    return Char >= 0x20 && Char <= 0x7F;
  }
  return true;
}

} // namespace

EFI_STATUS WaitForUserResponse(UINT32 Kind, const CHAR16 *Prompt, VOID **Response) {
  UINT32 *Answer = nullptr;
  CHAR16 *Line = nullptr;
  UINTN LineSize = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Allocated before the prompt is printed, so a failure here leaves the screen untouched.
  // Free-form input needs no answer cell, as its result is the line itself.
  if (Kind != PromptFreeForm) {
    Answer = static_cast<UINT32 *>(ObtainZeroedPool(sizeof(UINT32)));
    if (Answer == nullptr) {
      if (Response != nullptr) {
        *Response = nullptr;
      }
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Kind > PromptAnyKeyContinue) {
    Status = EFI_UNSUPPORTED;
  } else {
    if (Prompt != nullptr) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s", Prompt);
    }
    for (;;) {
      // Checked before each key, so a break requested during a wait takes effect only once that
      // wait returns.
      if (Kind != PromptQuitContinue && IsExecutionBreakRequested()) {
        Status = EFI_ABORTED;
        break;
      }
      EFI_INPUT_KEY Key = {};
      Status = ReadKey(Key);
      // For PromptAnyKeyContinue a failed read still counts as a key: AnswerOf gives
      // ResponseContinue whatever the character.
      if (EFI_ERROR(Status) && Kind != PromptAnyKeyContinue) {
        break;
      }
      if (Echoes(Kind, Key.UnicodeChar)) {
        PrintFormattedAt(CurrentPosition, CurrentPosition, u"%c", Key.UnicodeChar);
      }
      if (Kind == PromptFreeForm) {
        // Enter ends the line and is not stored. Pressed at once, it leaves Line NULL, so the
        // caller must expect a NULL response together with success.
        if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
          break;
        }
        CHAR16 One[2] = {Key.UnicodeChar, 0};
        if (GrowString(&Line, &LineSize, One, 1) == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        continue;
      }
      INT32 Given = AnswerOf(Kind, Key.UnicodeChar);
      // A key the kind does not accept gives -1, and the loop waits for another.
      if (Given >= 0) {
        *Answer = UINT32(Given);
        break;
      }
    }
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
  VOID *Result = Kind == PromptFreeForm ? static_cast<VOID *>(Line) : static_cast<VOID *>(Answer);
  // The buffer passes to the caller even when Status is an error, so it must be freed then as
  // well. Without a Response it is released here.
  if (Response != nullptr) {
    *Response = Result;
  } else if (Result != nullptr) {
    ReleasePool(Result);
  }
  return Status;
}

EFI_STATUS WaitForHiiPromptResponse(UINT32 Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                                    VOID **Response) {
  // If the string is missing, the prompt is NULL and the wait goes ahead with no text shown.
  PoolPointer<CHAR16> Prompt(LookUpHiiString(HiiHandle, StringId, nullptr));
  return WaitForUserResponse(Kind, Prompt.Get(), Response);
}
