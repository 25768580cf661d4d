// sermode: shows the line settings of the serial devices, or sets baud rate, parity, data bits
// and stop bits of the one a shell handle number names.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/SerialIo.h"

namespace {

// Only the terminating entry is present: the handle and the settings are told apart by position
// alone.
const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

// The parity letters in the order of EFI_PARITY_TYPE.
constexpr CHAR16 kParityLetters[] = u"DNEOMS";

// Pairs the number typed for the stop bits with the protocol's value. A cast would not do, because
// the protocol's enumeration puts one and a half before two: typing 2 must give TwoStopBits, whose
// value is 3. One and a half is typed as 15, since the argument is a whole number.
struct StopBitsEntry {
  UINT64 Argument;
  EFI_STOP_BITS_TYPE Value;
};
constexpr StopBitsEntry kStopBits[] = {
    {0, DefaultStopBits},
    {1, OneStopBit},
    {2, TwoStopBits},
    {15, OneFiveStopBits},
};

// The array's size counts the terminating null, hence the - 1: six letters give the valid indexes
// 0 to 5. Parity 2 gives 'E', while 6 or more gives 'U' instead of reading past the letters.
CHAR16 ParityLetter(UINT32 Parity) {
  return Parity < sizeof(kParityLetters) / sizeof(CHAR16) - 1 ? kParityLetters[Parity] : u'U';
}

// Takes the raw number from the device's mode, so a value outside the enumeration still gets a
// text to print.
const CHAR16 *StopBitsText(UINT32 StopBits) {
  switch (StopBits) {
  case DefaultStopBits:
    return u"Default";
  case OneStopBit:
    return u"1";
  case OneFiveStopBits:
    return u"1.5";
  case TwoStopBits:
    return u"2";
  default:
    return u"Unknown";
  }
}

// Returns null when the handle does not carry the serial I/O protocol; both callers test for that
// before using the result.
EFI_SERIAL_IO_PROTOCOL *SerialIoOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->HandleProtocol(Handle, &EFI_SERIAL_IO_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface);
}

// Prints the settings of every serial device, or with ShowOne of the one numbered HandleIndex.
SHELL_STATUS ShowSerialSettings(UINT64 HandleIndex, BOOLEAN ShowOne) {
  // The list ends with a null handle, which is what stops the loop below, and the PoolPointer owns
  // it on every return path.
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(&EFI_SERIAL_IO_PROTOCOL_GUID));
  if (!Handles) {
    PrintDebug1(STR_SERMODE_NO_PORT, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  // The shell's handle number is turned into a handle once, and the serial handles are then
  // compared with it. A number that belongs to a handle without serial I/O therefore matches
  // nothing and ends in the no-match message.
  EFI_HANDLE Wanted = ShowOne ? GetHandleByIndex(HandleIndex) : nullptr;
  BOOLEAN Shown = FALSE;
  for (EFI_HANDLE *Handle = Handles.Get(); *Handle != nullptr; ++Handle) {
    if (ShowOne && *Handle != Wanted) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = SerialIoOf(*Handle);
    // The handle was in the list a moment ago but no longer yields its interface, so the listing
    // stops here, even if earlier devices were already printed.
    if (Serial == nullptr) {
      PrintDebug1(STR_SERMODE_NO_PORT, u"sermode");
      return SHELL_NOT_FOUND;
    }
    const SERIAL_IO_MODE *Mode = Serial->Mode;
    PrintDebug1(STR_SERMODE_DISPLAY, GetHandleIndex(*Handle), *Handle, Mode->BaudRate,
                ParityLetter(Mode->Parity), UINTN(Mode->DataBits), StopBitsText(Mode->StopBits));
    Shown = TRUE;
    if (ShowOne) {
      return SHELL_SUCCESS;
    }
  }
  // With ShowOne a match has already returned from inside the loop, so getting here means that the
  // wanted handle was not among the serial devices.
  if (!Shown || ShowOne) {
    PrintDebug1(STR_SERMODE_NO_MATCH, u"sermode");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// The settings of a set, checked; FALSE (the bad argument's message printed) otherwise.
struct SerialSettings {
  UINT64 Baud = 0;
  EFI_PARITY_TYPE Parity = DefaultParity;
  UINT8 DataBits = 0;
  EFI_STOP_BITS_TYPE StopBits = DefaultStopBits;

  // Checks the arguments in command-line order, 2 to 5, and stops at the first one refused. Fields
  // read before that keep their new values, so the settings are fit for use only after TRUE.
  BOOLEAN Read(const CommandArguments &Arguments) {
    Baud = TextToUintn(Arguments.Positional(2));
    const CHAR16 *ParityText = Arguments.Positional(3);
    const CHAR16 *Letter = nullptr;
    // Parity must be exactly one character; an empty or longer text leaves Letter null and is
    // refused. Lower case is folded first, so "e" and "E" are the same.
    if (CountWideChars(ParityText) == 1) {
      CHAR16 Upper = ParityText[0] >= u'a' && ParityText[0] <= u'z'
                         ? static_cast<CHAR16>(ParityText[0] - u'a' + u'A')
                         : ParityText[0];
      for (const CHAR16 *Walk = kParityLetters; *Walk != u'\0'; ++Walk) {
        if (*Walk == Upper) {
          Letter = Walk;
        }
      }
    }
    if (Letter == nullptr) {
      return Refuse(ParityText);
    }
    // The letter's position is the enumeration value: 'E' is at index 2, which is EvenParity.
    // Reordering kParityLetters would change what is sent to the device, as well as what
    // ParityLetter shows.
    Parity = static_cast<EFI_PARITY_TYPE>(Letter - kParityLetters);
    // The serial I/O protocol takes 5 to 8 data bits.
    const CHAR16 *DataText = Arguments.Positional(4);
    UINT64 Data = 0;
    // The range is tested on the 64-bit value, before the narrowing to UINT8; otherwise 264 would
    // become 8 and pass.
    if (EFI_ERROR(ParseNumber(DataText, &Data, FALSE, FALSE)) || Data < 5 || Data > 8) {
      return Refuse(DataText);
    }
    DataBits = static_cast<UINT8>(Data);
    const CHAR16 *StopText = Arguments.Positional(5);
    UINT64 Stop = 0;
    if (!EFI_ERROR(ParseNumber(StopText, &Stop, FALSE, FALSE))) {
      // A number that is not in the table, such as 3, falls out of the loop and is refused like a
      // text that is no number.
      for (const StopBitsEntry &Entry : kStopBits) {
        if (Entry.Argument == Stop) {
          StopBits = Entry.Value;
          return TRUE;
        }
      }
    }
    return Refuse(StopText);
  }

private:
  // Returns FALSE so that Read can print the message and fail in one statement.
  static BOOLEAN Refuse(const CHAR16 *Text) {
    PrintDebug1(STR_GEN_PARAM_INV, u"sermode", Text);
    return FALSE;
  }
};

// Applies settings that Read has accepted to the one serial device whose handle matches, and turns
// the protocol's status into a message and a shell status.
SHELL_STATUS SetSerialSettings(UINT64 HandleIndex, const SerialSettings &Settings) {
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(&EFI_SERIAL_IO_PROTOCOL_GUID));
  if (!Handles) {
    PrintDebug1(STR_SERMODE_NO_PORT, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Wanted = GetHandleByIndex(HandleIndex);
  for (EFI_HANDLE *Handle = Handles.Get(); *Handle != nullptr; ++Handle) {
    // The protocol is fetched only for the wanted handle. Other handles, and a wanted one without
    // the interface, give null and are skipped, which leads to the bad-handle message after the
    // loop.
    EFI_SERIAL_IO_PROTOCOL *Serial = *Handle == Wanted ? SerialIoOf(*Handle) : nullptr;
    if (Serial == nullptr) {
      continue;
    }
    // SetAttributes takes all the attributes at once, so the receive FIFO depth and timeout are
    // passed back from the current mode to keep them out of the change.
    EFI_STATUS Status = Serial->SetAttributes(Serial, Settings.Baud, Serial->Mode->ReceiveFifoDepth,
                                              Serial->Mode->Timeout, Settings.Parity,
                                              Settings.DataBits, Settings.StopBits);
    UINT64 Number = GetHandleIndex(*Handle);
    if (!EFI_ERROR(Status)) {
      PrintDebug1(STR_SERMODE_SET_DONE, Number);
      return SHELL_SUCCESS;
    }
    // An invalid-parameter status is reported as unsupported settings; a device error has its own
    // message but shares the access-denied result with the remaining failures.
    if (Status == EFI_INVALID_PARAMETER) {
      PrintDebug1(STR_SERMODE_SET_UNSUPPORTED, u"sermode", Number);
      return SHELL_UNSUPPORTED;
    }
    PrintDebug1(Status == EFI_DEVICE_ERROR ? STR_SERMODE_SET_DEVICE_ERROR : STR_SERMODE_SET_FAIL,
                u"sermode", Number);
    return SHELL_ACCESS_DENIED;
  }
  PrintDebug1(STR_SERMODE_BAD_HANDLE, u"sermode", HandleIndex);
  return SHELL_INVALID_PARAMETER;
}

} // namespace

SHELL_STATUS EFIAPI SerModeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"sermode", kNoOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Count > 6) {
    PrintDebug1(STR_GEN_TOO_MANY, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  // The command name counts too, so a full set is 6: name, handle, baud rate, parity, data bits
  // and stop bits. Counts of 3 to 5 are a partial set and are refused; 1 lists every device and 2
  // shows one.
  if (Count > 2 && Count < 6) {
    PrintDebug1(STR_GEN_TOO_FEW, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    return ShowSerialSettings(0, FALSE);
  }
  // A handle that is no number is refused rather than taken as some other handle.
  const CHAR16 *HandleText = Arguments.Positional(1);
  UINT64 HandleIndex = 0;
  if (EFI_ERROR(ParseNumber(HandleText, &HandleIndex, TRUE, FALSE))) {
    PrintDebug1(STR_GEN_PARAM_INV, u"sermode", HandleText);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count == 2) {
    return ShowSerialSettings(HandleIndex, TRUE);
  }
  SerialSettings Settings;
  // All four settings are read before the device is looked up, so a bad argument leaves the port
  // untouched.
  if (!Settings.Read(Arguments)) {
    return SHELL_INVALID_PARAMETER;
  }
  return SetSerialSettings(HandleIndex, Settings);
}
