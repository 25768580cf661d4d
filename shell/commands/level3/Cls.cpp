// cls: clears the screen, optionally in new colours, or reports the colours as standard-format
// output.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Reads the options and colours of cls and acts on the console's output protocol. With -sfo it
// only reports the present attribute; without arguments it clears in the present colours.
// Otherwise both colours are checked before anything changes, so a refused line leaves the screen
// alone.
const OptionDefinition kClsOptions[] = {{u"-sfo", OptionKind::Flag}, {nullptr, OptionKind::Flag}};

BOOLEAN IsDigit(CHAR16 Character) {
  return Character >= u'0' && Character <= u'9';
}

// A colour argument: at most MaxChars characters beginning with a digit, of value up to Max.
BOOLEAN ReadColour(const CHAR16 *Text, UINTN MaxChars, UINTN Max, UINTN *Colour) {
  // The digit test refuses signs and empty text, and the length limit is applied before the text
  // is converted.
  if (!IsDigit(Text[0]) || CountWideChars(Text) > MaxChars) {
    return FALSE;
  }
  *Colour = TextToUintn(Text);
  return *Colour <= Max;
}

} // namespace

SHELL_STATUS EFIAPI ClsCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"cls", kClsOptions, FALSE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Has(u"-?")) {
    return SHELL_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = ModuleSystemTable->ConOut;
  UINTN Count = Arguments.Count();
  if (Arguments.Has(u"-sfo")) {
    if (Count > 1) {
      PrintLevel3(STR_GEN_TOO_MANY, u"cls");
      return SHELL_INVALID_PARAMETER;
    }
    INT32 Attribute = Console->Mode->Attribute;
    PrintLevel3(STR_CLS_SFO_HEADER, u"cls");
    // The foreground is the low four bits and the background the three above them: 0x1F gives 15
    // and 1.
    PrintLevel3(STR_CLS_SFO_ATTRIB, Attribute, Attribute & 0x0F, (Attribute >> 4) & 0x07);
    return SHELL_SUCCESS;
  }
  if (Count == 1) {
    Console->ClearScreen(Console);
    return SHELL_SUCCESS;
  }
  if (Count > 3) {
    PrintLevel3(STR_GEN_TOO_MANY, u"cls");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Background = 0;
  const CHAR16 *BackgroundText = Arguments.Positional(1);
  if (!ReadColour(BackgroundText, 1, 7, &Background)) {
    PrintLevel3(STR_GEN_PARAM_INV, u"cls", BackgroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // When no foreground is given, the present one is kept.
  UINTN Foreground = UINTN(Console->Mode->Attribute) & 0x0F;
  const CHAR16 *ForegroundText = Arguments.Positional(2);
  if (ForegroundText != nullptr && !ReadColour(ForegroundText, 2, 15, &Foreground)) {
    PrintLevel3(STR_GEN_PARAM_INV, u"cls", ForegroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // Background 1 with foreground 14 gives 16 + 14 = 0x1E. The attribute is set first because
  // clearing fills the screen with the current background.
  Console->SetAttribute(Console, (Background << 4) | Foreground);
  Console->ClearScreen(Console);
  return SHELL_SUCCESS;
}
