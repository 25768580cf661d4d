// The console-on-file input adapter: ReadKeyStroke takes the next character of the backing file.
#include "shell/core/fileadapters/FileTextInput.h"

#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/support/lib/ShellFiles.h"

// Turns a shell file into a keyboard: every ReadKeyStroke call finds its record from the protocol
// pointer and hands out the next character as a key. A file that reports a position is read one
// character at a time, so the file itself keeps the place. A file without one is loaded by
// ReadWhole at the first key and then served from Text. Once Ended is set, further calls answer
// EFI_NOT_READY. CreateFileTextInput and DestroyFileTextInput bracket the adapter's life and leave
// the file open.
struct FileTextInput {
  static constexpr UINT32 SignatureValue = SIGNATURE_32('s', 'h', 't', 'i');
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  UINT32 Signature;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  BOOLEAN Ended; // the file gave no more characters
  // A file without a position, read whole at the first key.
  BOOLEAN Whole;
  CHAR16 *Text;
  UINTN TextChars;
  UINTN Next;
};

namespace {

constexpr CHAR16 ByteOrderMark = 0xFEFF;

// Runs when somebody checks or waits on the event and signals it at once, so a wait never blocks,
// not even at the end of the file; ReadKeyStroke then tells whether there is a key.
VOID EFIAPI AlwaysReady(EFI_EVENT Event, VOID *) {
  ModuleBootServices->SignalEvent(Event);
}

EFI_STATUS EFIAPI ResetInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

// Reads the whole content of a file that has no position: a read of 0 bytes tells the size it
// needs (a variable answers EFI_BUFFER_TOO_SMALL), then one read takes it all.
EFI_STATUS ReadWhole(FileTextInput &In) {
  // Set before reading, so the whole-file read is tried once and later keys come from Text.
  In.Whole = TRUE;
  UINTN Size = 0;
  EFI_STATUS Status = ReadFileViaShell(In.File, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_SUCCESS; // an empty source
  }
  // Text belongs to the record from here on, so Free releases it even when the read below fails.
  // The 2 extra zeroed bytes end the text.
  In.Text = static_cast<CHAR16 *>(ObtainZeroedPool(Size + 2));
  if (In.Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReadFileViaShell(In.File, &Size, In.Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A variable holding "set" gives 6 bytes and so 3 characters; an odd last byte is dropped.
  In.TextChars = Size / 2;
  if (In.TextChars > 0 && In.Text[0] == ByteOrderMark) {
    In.Next = 1;
  }
  return EFI_SUCCESS;
}

// The next character of a file with a position; FALSE at its end.
EFI_STATUS NextFromFile(FileTextInput &In, UINT64 Position, CHAR16 &Char, bool &Got) {
  // Runs twice at most, because skipping the mark moves Position off 0.
  for (;;) {
    CHAR16 Read = 0;
    UINTN Size = sizeof Read;
    EFI_STATUS Status = ReadFileViaShell(In.File, &Size, &Read);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Fewer than 2 bytes is the end of the file, also when a single odd byte was left.
    if (Size < sizeof Read) {
      Got = false;
      return EFI_SUCCESS;
    }
    // Only a mark at the very start is skipped; the same character further on is given as a key.
    // For a mark followed by "xyz" the first call reads two characters and returns x.
    if (Position == 0 && Read == ByteOrderMark) {
      Position = 1; // the mark is no key; the character after it is
      continue;
    }
    Char = Read;
    Got = true;
    return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  FileTextInput *In = RecordFromInterface<FileTextInput, &FileTextInput::Protocol>(This);
  if (In == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (In->Ended) {
    return EFI_NOT_READY;
  }
  CHAR16 Char = 0;
  bool Got = false;
  UINT64 Position = 0;
  // Whole is tested first, so a file already held in Text is not asked for its position again.
  if (!In->Whole && !EFI_ERROR(GetFilePositionViaShell(In->File, &Position))) {
    EFI_STATUS Status = NextFromFile(*In, Position, Char, Got);
    // Ended stays unset here, so the next call tries the file again, unlike a failed whole read.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    if (!In->Whole) {
      EFI_STATUS Status = ReadWhole(*In);
      if (EFI_ERROR(Status)) {
        In->Ended = TRUE;
        return Status;
      }
    }
    if (In->Next < In->TextChars) {
      Char = In->Text[In->Next++];
      Got = true;
    }
  }
  if (!Got) {
    In->Ended = TRUE;
    return EFI_NOT_READY;
  }
  Key->ScanCode = SCAN_NULL;
  Key->UnicodeChar = Char;
  return EFI_SUCCESS;
}

void Free(FileTextInput *In) {
  if (In->Text != nullptr) {
    ReleasePool(In->Text);
  }
  In->Signature = 0;
  ReleasePool(In);
}

} // namespace

FileTextInput *CreateFileTextInput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  if (File == nullptr || Handle == nullptr) {
    return nullptr;
  }
  // Zeroed memory matters: a null Handle makes the installation create a new handle, and a null
  // Text tells Free there is nothing to release.
  auto *In = static_cast<FileTextInput *>(ObtainZeroedPool(sizeof(FileTextInput)));
  if (In == nullptr) {
    return nullptr;
  }
  In->Signature = FileTextInput::SignatureValue;
  In->File = File;
  In->Protocol = {
      .Reset = ResetInput,
      .ReadKeyStroke = ReadKeyStroke,
      .WaitForKey = nullptr, // made below
  };
  // The event is made before the installation, so the protocol is complete when others can find
  // it.
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, AlwaysReady, nullptr,
                                                &In->Protocol.WaitForKey))) {
    Free(In);
    return nullptr;
  }
  if (EFI_ERROR(ModuleBootServices->InstallProtocolInterface(
          &In->Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
          &In->Protocol))) {
    ModuleBootServices->CloseEvent(In->Protocol.WaitForKey);
    Free(In);
    return nullptr;
  }
  *Handle = In->Handle;
  return In;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *FileTextInputProtocol(FileTextInput *Input) {
  return Input == nullptr ? nullptr : &Input->Protocol;
}

EFI_STATUS DestroyFileTextInput(FileTextInput *Input) {
  if (Input == nullptr || Input->Signature != FileTextInput::SignatureValue) {
    return EFI_INVALID_PARAMETER;
  }
  // Both steps run and the record is freed whatever they return, so the pointer is dead after this
  // call even on an error.
  EFI_STATUS Status = ModuleBootServices->CloseEvent(Input->Protocol.WaitForKey);
  EFI_STATUS Uninstall = ModuleBootServices->UninstallProtocolInterface(
      Input->Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Input->Protocol);
  if (!EFI_ERROR(Status)) {
    Status = Uninstall;
  }
  Free(Input);
  return Status;
}
