// The colour printer: escapes protected through formatting, then the text written to standard
// output piece by piece with the console's attribute switched between the pieces.
#include "shell/core/support/lib/ColourPrint.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/ShortTextCopy.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/StringEdits.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Writes Chars characters of Text to standard output.
EFI_STATUS WriteCounted(const CHAR16 *Text, UINTN Chars) {
  if (Chars == 0) {
    return EFI_SUCCESS;
  }
  UINTN Size = Chars * 2;
  VOID *Buffer = const_cast<CHAR16 *>(Text);
  if (BoundShellProtocol != nullptr && BoundShellParameters != nullptr) {
    return BoundShellProtocol->WriteFile(BoundShellParameters->StdOut, &Size, Buffer);
  }
  if (BoundShellInterface != nullptr && BoundShellInterface->StdOut != nullptr) {
    EFI_FILE_PROTOCOL *Out = BoundShellInterface->StdOut;
    if (BoundShellInterface->RedirArgc == 0) {
      Size /= 2; // the console file of the older shell counts characters
    }
    return Out->Write(Out, &Size, Buffer);
  }
  return EFI_UNSUPPORTED;
}

BOOLEAN IsColourEscapeLetter(CHAR16 Letter) {
  return Letter == u'N' || Letter == u'E' || Letter == u'H' || Letter == u'B' || Letter == u'V';
}

// The console attribute for an escape letter, from the attribute remembered before the print;
// -1 for a letter that is no escape.
INTN EscapeAttribute(CHAR16 Letter, UINTN Remembered) {
  UINTN Background = Remembered & 0x70;
  switch (Letter) {
  case u'H':
    return INTN(Background | EFI_WHITE);
  case u'E':
    return INTN(Background | EFI_YELLOW);
  case u'B':
    return INTN(Background | EFI_LIGHTBLUE);
  case u'V':
    return INTN(Background | EFI_LIGHTGREEN);
  case u'N':
    return INTN(Remembered);
  default:
    return -1;
  }
}

} // namespace

EFI_STATUS WriteToStandardOutput(const CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BoundShellProtocol == nullptr && BoundShellInterface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return WriteCounted(Text, CountWideChars(Text));
}

EFI_STATUS PrintWithColourEscapes(const CHAR16 *Format, VA_LIST Arguments, INTN Column, INTN Row) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = ModuleSystemTable->ConOut;
  UINTN Remembered = UINTN(Console->Mode->Attribute);
  if (Format[0] == 0) {
    return EFI_SUCCESS;
  }
  // Doubling each escape's "%" lets it pass the format engine as itself. Most prints are short:
  // their texts stay on the stack, and only a longer one takes pool buffers as large as the
  // shell's print buffer, with the same limits.
  constexpr UINTN BufferChars = ShellPrintBufferBytes / sizeof(CHAR16);
  constexpr UINTN StackChars = 256;
  UINTN EscapedChars = 1;
  for (const CHAR16 *P = Format; *P != 0; ++P) {
    EscapedChars += *P == u'%' && IsColourEscapeLetter(P[1]) ? 2 : 1;
  }
  if (EscapedChars > BufferChars) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ShortTextRoom<StackChars> EscapedRoom(EscapedChars);
  CHAR16 *Escaped = EscapedRoom.Get();
  if (Escaped == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *To = Escaped;
  for (const CHAR16 *P = Format; *P != 0; ++P) {
    if (*P == u'%' && IsColourEscapeLetter(P[1])) {
      *To++ = u'%';
    }
    *To++ = *P;
  }
  *To = 0;

  // The formatted text: on the stack unless it may have been cut there, then formatted again
  // into a print buffer.
  CHAR16 FormattedOnStack[StackChars];
  PoolPointer<CHAR16> FormattedInPool;
  const CHAR16 *Text = FormattedOnStack;
  VA_LIST Copy;
  VA_COPY(Copy, Arguments);
  FormattedOnStack[0] = 0;
  UINTN Written = FormatToBufferWithList(FormattedOnStack, sizeof(FormattedOnStack), Escaped, Copy);
  VA_END(Copy);
  if (Written + 1 >= StackChars) {
    FormattedInPool.Reset(static_cast<CHAR16 *>(ObtainPool(ShellPrintBufferBytes)));
    if (!FormattedInPool) {
      return EFI_OUT_OF_RESOURCES;
    }
    FormattedInPool[0] = 0;
    VA_COPY(Copy, Arguments);
    FormatToBufferWithList(FormattedInPool.Get(), ShellPrintBufferBytes, Escaped, Copy);
    VA_END(Copy);
    Text = FormattedInPool.Get();
  }

  if (Column != CurrentPosition && Row != CurrentPosition) {
    Console->SetCursorPosition(Console, UINTN(Column), UINTN(Row));
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0;;) {
    UINTN Start = I;
    while (Text[I] != 0 && Text[I] != u'%') {
      ++I;
    }
    Status = WriteCounted(Text + Start, I - Start);
    if (EFI_ERROR(Status) || Text[I] == 0) {
      break;
    }
    if (I > 0 && Text[I - 1] == u'^') {
      // The caret was written already: step back over it and put the "%" in its place.
      Console->SetCursorPosition(Console, UINTN(Console->Mode->CursorColumn - 1),
                                 UINTN(Console->Mode->CursorRow));
      Status = WriteCounted(u"%", 1);
      ++I;
      continue;
    }
    INTN Attribute = EscapeAttribute(Text[I + 1], Remembered);
    if (Attribute < 0) {
      Status = WriteCounted(u"%", 1);
      ++I;
      continue;
    }
    Console->SetAttribute(Console, UINTN(Attribute));
    I += 2;
  }
  Console->SetAttribute(Console, Remembered);
  return Status;
}

EFI_STATUS EFIAPI PrintFormattedAt(INTN Column, INTN Row, const CHAR16 *Format, ...) {
  if (Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  EFI_STATUS Status = PrintWithColourEscapes(Format, Arguments, Column, Row);
  VA_END(Arguments);
  return Status;
}

EFI_STATUS EFIAPI PrintHiiStringAt(INTN Column, INTN Row, const CHAR8 *Language,
                                   EFI_HII_HANDLE HiiHandle, UINTN StringId, ...) {
  PoolPointer<CHAR16> Format(LookUpHiiString(HiiHandle, EFI_STRING_ID(StringId), Language));
  if (!Format) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Arguments;
  VA_START(Arguments, StringId);
  EFI_STATUS Status = PrintWithColourEscapes(Format.Get(), Arguments, Column, Row);
  VA_END(Arguments);
  return Status;
}

EFI_STATUS PrintCommandHelp(const CHAR16 *Command, const CHAR16 *Sections, BOOLEAN Brief) {
  if (BoundShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Raw = nullptr;
  EFI_STATUS Status = BoundShellProtocol->GetHelpText(Command, Sections, &Raw);
  PoolPointer<CHAR16> Text(Raw);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Text || Text[0] == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = CountWideChars(Text.Get());
  while (Length > 0 &&
         (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n' || Text[Length - 1] == u' ')) {
    Text[--Length] = 0;
  }
  if (Brief) {
    return PrintFormattedAt(CurrentPosition, CurrentPosition, u"%H%-14s%N- %s\r\n", Command,
                            Text.Get());
  }
  return PrintFormattedAt(CurrentPosition, CurrentPosition, u"%N%s\r\n", Text.Get());
}
