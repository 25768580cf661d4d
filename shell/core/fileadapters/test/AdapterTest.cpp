// The console-on-file adapters: the keys each kind of source gives, ending in EFI_NOT_READY, and
// the output adapter writing text while screen control does nothing.
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/fileadapters/FileTextInput.h"
#include "shell/core/fileadapters/FileTextOutput.h"
#include "shell/core/files/AsciiConverterFile.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/files/EnvironmentVariableFile.h"
#include "shell/core/test/SupportFixture.h"

#include <functional>
#include <string>

namespace {

using shelltest::ByteFile;
using shelltest::SupportFixture;
using shelltest::Ucs2Bytes;
using Bytes = std::vector<unsigned char>;

using AdapterTest = SupportFixture;

// Drives both file adapters through their protocols, as a console user would. For input, Keys
// drains an adapter into a string and checks that the end is lasting, and one table runs the same
// steps over sources with and without a position. For output, text and screen control calls are
// mixed and the target's bytes are compared with the text alone. Both tests also look up the
// installed protocol by its handle, to show that destroying an adapter removes it.
std::u16string Keys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
  std::u16string Got;
  EFI_INPUT_KEY Key;
  EFI_STATUS Status;
  while ((Status = In->ReadKeyStroke(In, &Key)) == EFI_SUCCESS) {
    EXPECT_EQ(Key.ScanCode, SCAN_NULL);
    Got += Key.UnicodeChar;
    // Stops an adapter that never ends. Status is then still EFI_SUCCESS, so the check after the
    // loop fails instead of the test hanging.
    if (Got.size() > 20) {
      break;
    }
  }
  EXPECT_EQ(Status, EFI_NOT_READY);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY); // and stays so
  return Got;
}

TEST_F(AdapterTest, EachKindOfSourceGivesItsCharactersAsKeysThenNotReady) {
  StartWithShell();
  ByteFile Empty;
  // The mark takes 2 bytes of the source but must give no key, so 8 bytes yield three keys.
  ByteFile Wide(Ucs2Bytes(u"\xFEFFxyz"));
  ByteFile Plain(Ucs2Bytes(u"no mark"));
  // One byte per character: the adapter reads 2 bytes at a time, so the converter in front has to
  // widen them.
  ByteFile AsciiBytes(Bytes{'a', 'b', '\r'});
  EFI_FILE_PROTOCOL *Converted = CreateAsciiConverterFile(&AsciiBytes.Protocol, FALSE);
  ASSERT_NE(Converted, nullptr);
  ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
  // 6 bytes are the three characters of "set" without a terminator, so no zero key is expected at
  // the end.
  ModuleRuntimeServices->SetVariable(u"in", &SHELL_VARIABLE_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                     6, u"set");
  EFI_FILE_PROTOCOL *Variable = CreateEnvironmentVariableFile(u"in");
  ASSERT_NE(Variable, nullptr);
  struct Case {
    const char *Name;
    EFI_FILE_PROTOCOL *File;
    std::u16string Keys;
  } Cases[] = {
      {"empty file", &Empty.Protocol, u""},
      {"UCS-2 with a mark: three characters, three keys", &Wide.Protocol, u"xyz"},
      {"UCS-2 without a mark", &Plain.Protocol, u"no mark"},
      {"ASCII through the converter, converted once", Converted, u"ab\r"},
      {"the NUL file", &NulFile, u""},
      {"a variable: no position, read once", Variable, u"set"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_HANDLE Handle = nullptr;
    FileTextInput *In = CreateFileTextInput(C.File, &Handle);
    // Ends the test at once on failure, since the steps below use the adapter.
    ASSERT_NE(In, nullptr);
    ASSERT_NE(Handle, nullptr);
    VOID *Installed = nullptr;
    EXPECT_EQ(ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                                 &Installed),
              EFI_SUCCESS);
    // The handle must lead to the very protocol inside the adapter, not to a copy.
    EXPECT_EQ(Installed, FileTextInputProtocol(In));
    // Waiting for a key returns at once.
    UINTN Index = 9;
    EXPECT_EQ(ModuleBootServices->WaitForEvent(1, &FileTextInputProtocol(In)->WaitForKey, &Index),
              EFI_SUCCESS);
    // Index started at 9, so 0 shows that the wait wrote it for the first and only event.
    EXPECT_EQ(Index, 0u);
    EXPECT_EQ(Keys(FileTextInputProtocol(In)), C.Keys);
    // The source file is left open by this; the converter and the variable file are closed after
    // the loop.
    EXPECT_EQ(DestroyFileTextInput(In), EFI_SUCCESS);
    // The handle had only the adapter, so it is gone with it.
    EXPECT_EQ(ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                                 &Installed),
              EFI_INVALID_PARAMETER);
  }
  Converted->Close(Converted);
  Variable->Close(Variable);
  FreeEnvironmentList();
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(CreateFileTextInput(nullptr, &Handle), nullptr);
  EXPECT_EQ(CreateFileTextInput(&NulFile, nullptr), nullptr);
  EXPECT_EQ(DestroyFileTextInput(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(AdapterTest, OutputAdapterWritesTextAndIgnoresScreenControl) {
  StartWithShell();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = P->SystemTable.ConOut;
  // Set before the adapter is made, so that the copied mode record carries a value the test can
  // recognise.
  Console->SetAttribute(Console, 0x1E);
  ByteFile Target;
  EFI_HANDLE Handle = nullptr;
  FileTextOutput *Out = CreateFileTextOutput(&Target.Protocol, &Handle, Console);
  ASSERT_NE(Out, nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = FileTextOutputProtocol(Out);
  // Different addresses with equal contents: the adapter has its own mode record.
  EXPECT_NE(O->Mode, Console->Mode);
  EXPECT_EQ(O->Mode->Attribute, 0x1E);
  EXPECT_EQ(O->Mode->MaxMode, Console->Mode->MaxMode);

  EXPECT_EQ(O->OutputString(O, u"line\r\n"), EFI_SUCCESS);
  EXPECT_EQ(O->ClearScreen(O), EFI_SUCCESS);
  EXPECT_EQ(O->SetAttribute(O, 0x0F), EFI_SUCCESS);
  EXPECT_EQ(O->SetCursorPosition(O, 3, 3), EFI_SUCCESS);
  EXPECT_EQ(O->EnableCursor(O, FALSE), EFI_SUCCESS);
  EXPECT_EQ(O->Reset(O, FALSE), EFI_SUCCESS);
  EXPECT_EQ(O->TestString(O, u"x"), EFI_SUCCESS);
  // An empty string must succeed and add nothing; the comparison of the bytes below would show a
  // stray terminator.
  EXPECT_EQ(O->OutputString(O, u""), EFI_SUCCESS);
  EXPECT_EQ(O->SetMode(O, 0), EFI_UNSUPPORTED);
  // Only the first OutputString call left bytes: 6 characters, 12 bytes.
  EXPECT_EQ(Target.Bytes, Ucs2Bytes(u"line\r\n"));
  EXPECT_EQ(ScreenRow(0), ""); // nothing reached the console

  // The two pairs start out different, so they can be equal below only if a query really filled
  // them in.
  UINTN Columns = 0, Rows = 0, WantColumns = 1, WantRows = 1;
  EXPECT_EQ(O->QueryMode(O, 0, &Columns, &Rows),
            Console->QueryMode(Console, 0, &WantColumns, &WantRows));
  EXPECT_EQ(Columns, WantColumns);
  EXPECT_EQ(Rows, WantRows);

  EXPECT_EQ(DestroyFileTextOutput(Out), EFI_SUCCESS);
  VOID *Installed = nullptr;
  // The output protocol was the handle's only one, so the handle itself no longer exists.
  EXPECT_EQ(
      ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Installed),
      EFI_INVALID_PARAMETER);
  // Without a console there is no mode record to copy and nothing for QueryMode to ask.
  EXPECT_EQ(CreateFileTextOutput(&Target.Protocol, &Handle, nullptr), nullptr);
  EXPECT_EQ(DestroyFileTextOutput(nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
