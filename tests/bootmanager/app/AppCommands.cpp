// The test application's entry: the libraries it runs and its command loop.
#include "tests/bootmanager/app/AppCommands.h"

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/LoadedImage.h"

SETUP_HELPER_SETTINGS(
    0, 0x07, 0, {0x5b7d2e91, 0x4c3a, 0x4e6f, {0x8d, 0x21, 0x6a, 0x0b, 0x93, 0xc4, 0x5e, 0x17}});

// Cuts the options up in place: each blank becomes a NUL and Word points into Text, so the words
// live only as long as this object. Count is not reset, so call this once on a fresh object. From
// "app conedit 0 - -" the image name is dropped and four words remain. If the protocol is not
// found, no word is stored and Done() is TRUE at once.
VOID CommandWords::Split(EFI_HANDLE ImageHandle) {
  Text[0] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return;
  }
  UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  // Text holds 1024 units, so 1023 leaves room for the NUL; longer options are cut there.
  Units = Units < 1023 ? Units : 1023;
  MoveBytes(Text, Image->LoadOptions, Units * sizeof(CHAR16));
  Text[Units] = 0;
  CHAR16 *C = Text;
  BOOLEAN ImageName = TRUE;
  while (*C != 0) {
    if (*C == u' ') {
      *C++ = 0;
      continue;
    }
    if (!ImageName && Count < kMaxWords) {
      Word[Count++] = C;
    }
    ImageName = FALSE;
    while (*C != 0 && *C != u' ') {
      ++C;
    }
  }
}

const CHAR16 *CommandWords::Next() {
  return At < Count ? Word[At++] : u"";
}

UINTN CommandWords::Number() {
  const CHAR16 *W = Next();
  if (CompareWide(W, u"end") == 0) {
    return ~UINTN(0);
  }
  // Digits are taken up to the first other character: "12x" gives 12, and an empty word gives 0.
  UINTN Value = 0;
  for (; *W >= u'0' && *W <= u'9'; ++W) {
    Value = Value * 10 + UINTN(*W - u'0');
  }
  return Value;
}

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr}, {CacheHobList, nullptr},
    {FindDxeServicesTable, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

namespace {

// The counts are defined in other files, so their values are no compile-time constants here; their
// addresses are.
struct CommandTable {
  const AppCommand *Commands;
  const UINTN *Count;
};
const CommandTable kTables[] = {
    {gOptionCommands, &gOptionCommandCount},
    {gConsoleCommands, &gConsoleCommandCount},
    {gDescribeCommands, &gDescribeCommandCount},
    {gBootCommands, &gBootCommandCount},
};

const AppCommand *FindCommand(const CHAR16 *Name) {
  for (const CommandTable &Table : kTables) {
    for (UINTN I = 0; I < *Table.Count; ++I) {
      if (CompareWide(Name, Table.Commands[I].Name) == 0) {
        return &Table.Commands[I];
      }
    }
  }
  return nullptr;
}

} // namespace

// Lets a command with an optional last argument tell it from the next command, as boot does; an
// argument spelled like a command name is therefore taken as a command.
BOOLEAN CommandWords::IsCommand(const CHAR16 *Word) {
  return FindCommand(Word) != nullptr;
}

// Each command must take exactly its own arguments, because the next word left over is looked up
// as a command. The first failing status ends the run and becomes the image's exit status.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  static CommandWords Words;
  Words.Split(ImageHandle);
  while (!Words.Done()) {
    const CHAR16 *Name = Words.Next();
    const AppCommand *Found = FindCommand(Name);
    if (Found == nullptr) {
      PrintToConsole(u"unknown command %s\r\n", Name);
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = Found->Run(Words);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
