// The shell variable seen as a file: what a sequence of writes leaves in the variable and in the
// environment list, what reads return, and closing and deleting.
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellVariableGuids.h"
#include "shell/core/files/EnvironmentVariableFile.h"
#include "shell/core/test/ByteFile.h"
#include "shell/core/test/ShellTestPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using shelltest::Ucs2Bytes;
using Bytes = std::vector<unsigned char>;

struct VariableFileTest : shelltest::ShellPlatform {
  void SetUp() override {
    ShellPlatform::SetUp();
    // The list is loaded on top of the running test platform, so TearDown frees it first, before
    // the platform goes.
    ASSERT_EQ(LoadEnvironmentList(), EFI_SUCCESS);
  }
  void TearDown() override {
    FreeEnvironmentList();
    ShellPlatform::TearDown();
  }
  // The variable's stored bytes and attributes; empty and 0 when it does not exist.
  Bytes Stored(const CHAR16 *Name, UINT32 *Attributes = nullptr) {
    unsigned char Data[256];
    UINTN Size = sizeof Data;
    UINT32 A = 0;
    if (EFI_ERROR(
            ModuleRuntimeServices->GetVariable(Name, &SHELL_VARIABLE_GUID, &A, &Size, Data))) {
      Size = 0;
    }
    if (Attributes != nullptr) {
      *Attributes = A;
    }
    return Bytes(Data, Data + Size);
  }
  // Reads the shell's in-memory list, the second place a write must reach. The value returned by
  // FindEnvEntry is the caller's to release.
  std::u16string Listed(const CHAR16 *Name) {
    CHAR16 *Value = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(FindEnvEntry(Name, &Value, &Size, nullptr))) {
      return u"<none>";
    }
    std::u16string S = Value;
    ReleasePool(Value);
    return S;
  }
  // Writes the firmware variable only and leaves the list alone, so the file under test has to
  // find the earlier value by itself.
  void Set(const CHAR16 *Name, const std::u16string &Value, UINT32 Attributes) {
    ASSERT_EQ(ModuleRuntimeServices->SetVariable(Name, &SHELL_VARIABLE_GUID, Attributes,
                                                 Value.size() * 2, Value.data()),
              EFI_SUCCESS);
  }
};

void WriteText(EFI_FILE_PROTOCOL *F, const std::u16string &Text) {
  Bytes B = Ucs2Bytes(Text);
  UINTN Size = B.size();
  EXPECT_EQ(F->Write(F, &Size, B.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, B.size());
}

// Each case checks the variable and the list twice. While the file is open both hold everything
// written, line end included; closing then cuts the last CR LF from both. With "l" and two line
// ends, one remains.
TEST_F(VariableFileTest, WritesAppendAndClosingCutsOneFinalLineEnd) {
  struct Case {
    const char *Name;
    const char16_t *Before; // nullptr: no variable
    std::vector<std::u16string> Writes;
    std::u16string WhileOpen, AfterClose;
  } Cases[] = {
      {"new variable, two writes", nullptr, {u"a", u"b\r\n"}, u"ab\r\n", u"ab"},
      {"appends to an existing value", u"x", {u"y\r\n"}, u"xy\r\n", u"xy"},
      {"only one line end goes", nullptr, {u"l\r\n\r\n"}, u"l\r\n\r\n", u"l\r\n"},
      {"no line end stays as written", nullptr, {u"plain"}, u"plain", u"plain"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Before != nullptr) {
      Set(u"v", C.Before, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    }
    EFI_FILE_PROTOCOL *F = CreateEnvironmentVariableFile(u"v");
    ASSERT_NE(F, nullptr);
    for (const auto &W : C.Writes) {
      WriteText(F, W);
    }
    EXPECT_EQ(Stored(u"v"), Ucs2Bytes(C.WhileOpen));
    EXPECT_EQ(Listed(u"v"), C.WhileOpen);
    EXPECT_EQ(F->Close(F), EFI_SUCCESS);
    UINT32 Attributes = 0;
    EXPECT_EQ(Stored(u"v", &Attributes), Ucs2Bytes(C.AfterClose));
    EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(Listed(u"v"), C.AfterClose);
    // All cases share the name "v", so both places are emptied; otherwise the next case would
    // append to what this one left. Setting a size of 0 deletes the variable.
    ModuleRuntimeServices->SetVariable(u"v", &SHELL_VARIABLE_GUID, 0, 0, nullptr);
    RemoveEnvEntry(u"v");
  }
}

TEST_F(VariableFileTest, ANonVolatileVariableStaysNonVolatileAndAnOutputOfOneLineEndLeavesNone) {
  const UINT32 Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Set(u"keep", u"1", Nv);
  EFI_FILE_PROTOCOL *F = CreateEnvironmentVariableFile(u"keep");
  ASSERT_NE(F, nullptr);
  WriteText(F, u"2");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(u"keep", &Attributes), Ucs2Bytes(u"12"));
  EXPECT_EQ(Attributes, Nv);

  F = CreateEnvironmentVariableFile(u"blank");
  ASSERT_NE(F, nullptr);
  // The value is nothing but a line end, so cutting it leaves no text, and the variable must then
  // vanish from both places rather than stay with an empty value.
  WriteText(F, u"\r\n");
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"blank"), Bytes{});
  EXPECT_EQ(Listed(u"blank"), u"<none>");
}

TEST_F(VariableFileTest, EveryReadGivesTheMarkAndTheWholeValueFromItsStart) {
  Set(u"in", u"abc", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EFI_FILE_PROTOCOL *F = CreateEnvironmentVariableFile(u"in");
  ASSERT_NE(F, nullptr);
  // The literal is split because a, b and c are hexadecimal digits and would otherwise be taken
  // into the escape before them.
  Bytes Want = Ucs2Bytes(u"\xFEFF"
                         u"abc");
  // Asking with size 0 returns the needed size: 2 bytes of mark and 6 of text, 8 in all.
  UINTN Size = 0;
  EXPECT_EQ(F->Read(F, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Want.size());
  // The second round must match the first, because a read does not advance through the value.
  for (int Round = 0; Round < 2; ++Round) {
    Bytes Buffer(32, 0xCC);
    Size = Buffer.size() + 1; // an odd size is taken as the even one below it
    ASSERT_EQ(F->Read(F, &Size, Buffer.data()), EFI_SUCCESS);
    Buffer.resize(Size);
    EXPECT_EQ(Buffer, Want);
  }
  // A buffer of 4 bytes could hold part of the value, but the read is refused as a whole and
  // reports the full 8.
  Bytes Small(4);
  Size = Small.size();
  EXPECT_EQ(F->Read(F, &Size, Small.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Want.size());
  UINT64 Position;
  EXPECT_EQ(F->GetPosition(F, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(F->Flush(F), EFI_SUCCESS);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);

  // Creating the file does not create the variable, so a read before any write reports it as not
  // found, not as too small a buffer.
  F = CreateEnvironmentVariableFile(u"missing");
  ASSERT_NE(F, nullptr);
  Size = 0;
  EXPECT_EQ(F->Read(F, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(F->Close(F), EFI_SUCCESS);
  EXPECT_EQ(CreateEnvironmentVariableFile(nullptr), nullptr);
}

TEST_F(VariableFileTest, AnUnterminatedWriteIsTakenByItsCountAndDeleteRemovesTheVariable) {
  long Page = sysconf(_SC_PAGESIZE);
  auto *Base = static_cast<unsigned char *>(
      mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Base, MAP_FAILED);
  ASSERT_EQ(mprotect(Base + Page, Page, PROT_NONE), 0);
  Bytes Text = Ucs2Bytes(u"edge");
  // The 8 bytes of "edge" end exactly at the protected page, so looking for a terminator beyond
  // the count would fault.
  unsigned char *Start = Base + Page - Text.size();
  std::copy(Text.begin(), Text.end(), Start);

  EFI_FILE_PROTOCOL *F = CreateEnvironmentVariableFile(u"d");
  ASSERT_NE(F, nullptr);
  UINTN Size = Text.size();
  ASSERT_EQ(F->Write(F, &Size, Start), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"d"), Text);
  EXPECT_EQ(Listed(u"d"), u"edge");
  // No Close follows, because deleting also ends the file object.
  EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"d"), Bytes{});
  EXPECT_EQ(Listed(u"d"), u"<none>");
  munmap(Base, 2 * Page);
}

} // namespace
