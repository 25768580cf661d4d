// What date, time and timezone share: reading the clock, clock fields from text, and the shown
// form of a stored zone.
#include "shell/commands/level2/TimeCommands.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/options/NumberSyntax.h"

// Holds the steps between EFI_TIME and text that the clock commands share. None of them keeps
// state; a text of several fields is read by handing the Next of one ReadTimeField call to the
// following one as its Text.
SHELL_STATUS ReadClock(const CHAR16 *Command, EFI_TIME *Time) {
  EFI_STATUS Status = ModuleRuntimeServices->GetTime(Time, nullptr);
  if (EFI_ERROR(Status)) {
    PrintLevel2(STR_GEN_GET_TIME_WARN, Command, Status);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

UINTN ReadTimeField(const CHAR16 *Text, CHAR16 Separator, UINTN Max, const CHAR16 **Next) {
  const CHAR16 *End = Text;
  while (*End != 0 && *End != Separator) {
    ++End;
  }
  *Next = *End != 0 ? End + 1 : nullptr;
  if (End == Text) {
    return Max;
  }
  // TextToUintn reads up to a terminator, so the field is copied out without its separator.
  PoolPointer<CHAR16> Field(CopyWidePrefix(Text, UINTN(End - Text)));
  if (!Field) {
    return Max;
  }
  UINTN Value = TextToUintn(Field.Get());
  return Value > Max ? Max : Value;
}

const CHAR16 *ShownZoneSign(INT16 Zone) {
  return Zone > 0 ? u"-" : u"+";
}

UINTN ZoneMagnitude(INT16 Zone) {
  // Widened before the negation, so that even -32768 has a positive counterpart.
  return Zone < 0 ? UINTN(-INT32(Zone)) : UINTN(Zone);
}

BOOLEAN IsLocalZoneText(const CHAR16 *Text) {
  const CHAR16 *Name = u"_LOCAL";
  for (; *Name != 0; ++Name, ++Text) {
    // A Text that is too short fails here at its terminator, so the loop does not run past its
    // end.
    if (UpcaseAsciiLetter(*Text) != *Name) {
      return FALSE;
    }
  }
  // Refuses anything behind the name, as in "_localx".
  return *Text == 0;
}
