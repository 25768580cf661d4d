// The Debug1 set's handle, manual name and the start of its handlers.
#include "shell/debug/common/Debug1Frame.h"

#include "commonlib/strings/HexParse.h"
#include "commonlib/strings/WideString.h"
#include "shell/debug/common/Debug1Strings.h"

EFI_HII_HANDLE gDebug1HiiHandle = nullptr;

const CHAR16 *EFIAPI GetDebug1ManName() {
  return u"Debug1Commands";
}

BOOLEAN StartDebug1Command(const CHAR16 *Command, const OptionDefinition *Table,
                           CommandArguments &Arguments, BOOLEAN AllowNumbers) {
  if (StartCommand(Command, Table, TRUE, AllowNumbers, {&gDebug1HiiHandle, STR_GEN_PROBLEM},
                   Arguments)) {
    return TRUE;
  }
  // An unknown flag and a failed binding set their own result. A parser that could not finish
  // ran out of memory for its list: no success either.
  if (Arguments.Result == SHELL_SUCCESS) {
    Arguments.Result = SHELL_OUT_OF_RESOURCES;
  }
  return FALSE;
}

BOOLEAN ReadGuidOption(const CommandArguments &Arguments, const CHAR16 *Command, EFI_GUID *Guid) {
  constexpr UINTN kGuidTextChars = 36;
  if (!Arguments.Has(u"-guid")) {
    return TRUE;
  }
  const CHAR16 *Text = Arguments.Value(u"-guid");
  EFI_GUID Parsed = {};
  if (Text == nullptr || CountWideChars(Text) != kGuidTextChars ||
      EFI_ERROR(ParseGuidText(Text, &Parsed))) {
    PrintDebug1(STR_GEN_PARAM_INV, Command, Text != nullptr ? Text : u"-guid");
    return FALSE;
  }
  *Guid = Parsed;
  return TRUE;
}
