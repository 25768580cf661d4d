// Test driver: records every (re)installation of a text output, with the display's resolution
// and the text mode it comes in, by appending "WIDTHxHEIGHT COLUMNSxROWS\n" to the variable
// "TextOutStarts" under its own GUID, so that a test sees each restart of the console.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/SimpleText.h"

// Waits for text outputs to appear and logs each one in a UEFI variable. The entry point stores
// the system table, creates a notify event and ties it to the text output protocol. When the event
// is signalled, OnTextOutput fetches the new handles one by one and passes each to Append, which
// reads the variable, adds one line and writes the whole value back. The two globals carry the
// system table and the registration key into the callback, which gets no context of its own.
IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr EFI_GUID kWatchGuid = {
    0x4b7d2e91, 0x3c5a, 0x4f06, {0x8e, 0x1d, 0x6a, 0x2b, 0x9c, 0x47, 0x50, 0x13}};
CHAR16 kName[] = u"TextOutStarts";

EFI_SYSTEM_TABLE *gSt = nullptr;
VOID *gRegistration = nullptr;

// Writes Value in decimal without a terminating NUL and returns the number of characters. Digits
// come out lowest first, so they are collected and then reversed: 80 is gathered as '0', '8' and
// written as "80". Twenty digits hold the largest UINT64, and the do loop makes zero come out as
// "0".
UINTN PutNumber(CHAR8 *Out, UINT64 Value) {
  CHAR8 Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = CHAR8('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (UINTN I = 0; I < Count; ++I) {
    Out[I] = Digits[Count - 1 - I];
  }
  return Count;
}

VOID Append(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *Bs = gSt->BootServices;
  VOID *Text = nullptr;
  VOID *Graphics = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text))) {
    return;
  }
  CHAR8 Line[96];
  UINTN Length = 0;
  // Graphics output is optional: a handle without it gets a line with the text mode alone, such as
  // "80x25", instead of "1280x800 80x25".
  if (!EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Graphics))) {
    auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Graphics);
    Length += PutNumber(Line + Length, Gop->Mode->Info->HorizontalResolution);
    Line[Length++] = 'x';
    Length += PutNumber(Line + Length, Gop->Mode->Info->VerticalResolution);
    Line[Length++] = ' ';
  }
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Text);
  UINTN Columns = 0;
  UINTN Rows = 0;
  Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
  Length += PutNumber(Line + Length, Columns);
  Line[Length++] = 'x';
  Length += PutNumber(Line + Length, Rows);
  Line[Length++] = '\n';

  CHAR8 Data[2048];
  // Holding back the size of Line leaves room for the new line behind the longest value that can
  // be read: 2048 - 96 = 1952 bytes.
  UINTN Size = sizeof Data - sizeof Line;
  UINT32 Attributes = 0;
  EFI_GUID Guid = kWatchGuid;
  // If the read fails, as it does before the first record exists, the value starts with the new
  // line alone.
  if (EFI_ERROR(gSt->RuntimeServices->GetVariable(kName, &Guid, &Attributes, &Size, Data))) {
    Size = 0;
  }
  for (UINTN I = 0; I < Length; ++I) {
    Data[Size + I] = Line[I];
  }
  gSt->RuntimeServices->SetVariable(kName, &Guid,
                                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                        EFI_VARIABLE_RUNTIME_ACCESS,
                                    Size + Length, Data);
}

VOID EFIAPI OnTextOutput(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof Handle;
    // With ByRegisterNotify each call yields the next new handle for this registration, so the
    // loop runs until an error says none is left. One signal may stand for several installations.
    if (EFI_ERROR(gSt->BootServices->LocateHandle(ByRegisterNotify, nullptr, gRegistration, &Size,
                                                  &Handle))) {
      return;
    }
    Append(Handle);
  }
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                             OnTextOutput, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SystemTable->BootServices->RegisterProtocolNotify(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                           Event, &gRegistration);
}
