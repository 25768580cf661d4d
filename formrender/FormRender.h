// The form renderer's engine state shared by its parts: the engine strings, the current form
// and input records, the form area and the column widths.
#pragma once

#include "formrender/FormRenderStrings.h"
#include "uefi/protocol/FormRendering.h"

struct RendererColumns {
  UINT16 OptionWidth;
  UINT16 HelpWidth;
  UINT16 PromptWidth;
  UINT16 ModalMargin;
};

struct RendererState {
  FormViewData *Form;
  FormViewInput *Input;
  EFI_SCREEN_DESCRIPTOR FormArea;
  RendererColumns Columns;
  EFI_HII_HANDLE LastHiiHandle;
  EFI_GUID LastFormSetGuid;
  UINT8 KeepHighlight;
};

RendererState &Renderer();

// Engine string Id; a copy of "!" stands for a missing one, so the result is never NULL.
const CHAR16 *EngineText(EFI_STRING_ID Id);

// Engine string Id looked up now in the best language, as a new pool string (a copy of "!" when
// it is missing).
CHAR16 *LookUpEngineString(EFI_STRING_ID Id);

// Shows the message of Form's non-zero browser status and, for a decision, writes the chosen
// action into Input (which may be NULL).
void ShowBrowserStatus(FormViewData *Form, FormViewInput *Input);
