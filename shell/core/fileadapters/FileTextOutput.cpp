// The console-on-file output adapter: OutputString writes the text to the backing file.
#include "shell/core/fileadapters/FileTextOutput.h"

#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellFiles.h"

// Makes a shell file look like a text console. OutputString passes the characters to the file,
// QueryMode asks the real console, and the screen control calls succeed without doing anything.
// The methods find their record through From, which works because Protocol is a member of it. The
// adapter owns a private copy of the console's mode record, while the file and the console stay
// the caller's and must outlive it.
struct FileTextOutput {
  static constexpr UINT32 SignatureValue = SIGNATURE_32('s', 'h', 't', 'o');
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  UINT32 Signature;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console;
};
// Five 32-bit numbers and a BOOLEAN, padded to 24 bytes; this is the size copied when an adapter
// is created.
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);

namespace {

FileTextOutput *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return RecordFromInterface<FileTextOutput, &FileTextOutput::Protocol>(This);
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  FileTextOutput *Out = From(This);
  if (Out == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The length is in bytes and leaves out the terminator: "line\r\n" is 6 characters, so 12 bytes
  // are written.
  UINTN Size = CountWideChars(String) * 2;
  // An empty string succeeds without touching the file.
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return WriteFileViaShell(Out->File, &Size, const_cast<CHAR16 *>(String));
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                            UINTN *Rows) {
  FileTextOutput *Out = From(This);
  if (Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The console is passed as the protocol pointer, since its own method cannot work on the
  // adapter's record.
  return Out->Console->QueryMode(Out->Console, Mode, Columns, Rows);
}

// Refused for every mode, even the current one, so the copied mode record stays as it is.
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) {
  return EFI_UNSUPPORTED;
}

// Screen control has no meaning in a file.
EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}
// Accepts whatever it is given without looking at it, a null string included.
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_SUCCESS;
}
// Mode->Attribute is not updated, so a reader keeps seeing the colours the console had when the
// adapter was created.
EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  return EFI_SUCCESS;
}
// The cursor fields of the mode record do not move either, and text already written cannot be
// overwritten this way.
EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

void Free(FileTextOutput *Out) {
  // Mode is null when creation failed while copying it, so Free also serves a half-made adapter.
  if (Out->Protocol.Mode != nullptr) {
    ReleasePool(Out->Protocol.Mode);
  }
  Out->Signature = 0;
  ReleasePool(Out);
}

} // namespace

FileTextOutput *CreateFileTextOutput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle,
                                     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console) {
  // The console's mode record is needed for the copy, so a console without one is refused along
  // with the null arguments.
  if (File == nullptr || Handle == nullptr || Console == nullptr || Console->Mode == nullptr) {
    return nullptr;
  }
  auto *Out = static_cast<FileTextOutput *>(ObtainZeroedPool(sizeof(FileTextOutput)));
  if (Out == nullptr) {
    return nullptr;
  }
  Out->Signature = FileTextOutput::SignatureValue;
  Out->File = File;
  Out->Console = Console;
  Out->Protocol = {
      .Reset = Reset,
      .OutputString = OutputString,
      .TestString = TestString,
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .SetAttribute = SetAttribute,
      .ClearScreen = ClearScreen,
      .SetCursorPosition = SetCursorPosition,
      .EnableCursor = EnableCursor,
      .Mode = nullptr,
  };
  // A copy, so later changes on the console do not show through the adapter.
  Out->Protocol.Mode = static_cast<SIMPLE_TEXT_OUTPUT_MODE *>(
      DuplicateIntoPool(sizeof(SIMPLE_TEXT_OUTPUT_MODE), Console->Mode));
  // The copy is checked first, so a protocol without a mode record is not installed. Either
  // failure leaves only the record to free.
  if (Out->Protocol.Mode == nullptr || EFI_ERROR(ModuleBootServices->InstallProtocolInterface(
                                           &Out->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, &Out->Protocol))) {
    Free(Out);
    return nullptr;
  }
  *Handle = Out->Handle;
  return Out;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *FileTextOutputProtocol(FileTextOutput *Output) {
  return Output == nullptr ? nullptr : &Output->Protocol;
}

EFI_STATUS DestroyFileTextOutput(FileTextOutput *Output) {
  if (Output == nullptr || Output->Signature != FileTextOutput::SignatureValue) {
    return EFI_INVALID_PARAMETER;
  }
  // The protocol is withdrawn before its memory goes, and the adapter is freed even when that
  // fails; only the status tells.
  EFI_STATUS Status = ModuleBootServices->UninstallProtocolInterface(
      Output->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Output->Protocol);
  Free(Output);
  return Status;
}
