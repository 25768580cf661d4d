// Prompting the operator and waiting for the answer.
#pragma once

#include "uefi/Hii.h"

// What a prompt accepts.
enum PromptKind : UINT32 {
  PromptYesNo = 0,          // y n
  PromptYesNoCancel = 1,    // y n c
  PromptFreeForm = 2,       // a line up to Enter; the response is a pool string
  PromptQuitContinue = 3,   // q, or any other key to continue
  PromptYesNoAllCancel = 4, // y n a c
  PromptEnterContinue = 5,  // Enter
  PromptAnyKeyContinue = 6, // any key
};

// The answers (a pool UINT32 for every kind but the free-form line).
enum PromptResponse : UINT32 {
  ResponseYes = 0,
  ResponseNo = 1,
  ResponseCancel = 2,
  ResponseQuit = 3,
  ResponseContinue = 4,
  ResponseAll = 5,
};

// Prints Prompt (when given) and reads keys until the kind accepts one. *Response (when
// Response is given; the caller frees it) gets the answer, also after an error. EFI_ABORTED on
// Ctrl-C; EFI_UNSUPPORTED for an unknown kind; a console read error; else the status of the last
// key read.
EFI_STATUS WaitForUserResponse(UINT32 Kind, const CHAR16 *Prompt, VOID **Response);
// The same with string StringId of a package list (best language) as the prompt.
EFI_STATUS WaitForHiiPromptResponse(UINT32 Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                                    VOID **Response);
