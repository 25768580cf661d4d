// The test application's command loop: its load options split into words, each command found
// by its first word in gAppCommands and handed the words that follow.
#pragma once

#include "uefi/SystemTable.h"

class CommandWords {
public:
  // Splits the image's load options after the image name at blanks.
  VOID Split(EFI_HANDLE ImageHandle);
  // The next word; an empty string when none is left.
  const CHAR16 *Next();
  // The next word as a decimal number ("end": all bits set).
  UINTN Number();
  BOOLEAN Done() const { return At >= Count; }
  // The next word without taking it; an empty string when none is left.
  const CHAR16 *Peek() const { return At < Count ? Word[At] : u""; }
  // TRUE when Word names a command.
  static BOOLEAN IsCommand(const CHAR16 *Word);

private:
  static constexpr UINTN kMaxWords = 64;
  CHAR16 Text[1024] = {};
  const CHAR16 *Word[kMaxWords] = {};
  UINTN Count = 0;
  UINTN At = 0;
};

struct AppCommand {
  const CHAR16 *Name;
  EFI_STATUS (*Run)(CommandWords &Words);
};

// The command tables of each command file.
extern const AppCommand gOptionCommands[];
extern const UINTN gOptionCommandCount;
extern const AppCommand gConsoleCommands[];
extern const UINTN gConsoleCommandCount;
extern const AppCommand gDescribeCommands[];
extern const UINTN gDescribeCommandCount;
extern const AppCommand gBootCommands[];
extern const UINTN gBootCommandCount;
