// A shell for the command-line processor's tests: probe commands that record what they got, an
// in-memory volume "fs0:", shell variables and aliases, console adapters and a message log,
// bound as the processor's services.
#pragma once

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/cmdline/ProcessorServices.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace proctest {

using Bytes = std::vector<unsigned char>;

std::u16string Upper(std::u16string Text);
std::string Narrow(const std::u16string &Text);
// The bytes of a UCS-2 text, after the byte-order mark when Mark.
inline Bytes Ucs2(const std::u16string &Text, bool Mark) {
  Bytes Out;
  if (Mark) {
    Out = {0xFF, 0xFE};
  }
  for (char16_t C : Text) {
    Out.push_back(static_cast<unsigned char>(C & 0xFF));
    Out.push_back(static_cast<unsigned char>(C >> 8));
  }
  return Out;
}
inline Bytes Ascii(const std::string &Text) {
  return Bytes(Text.begin(), Text.end());
}

CHAR16 *PoolCopy(const std::u16string &Text);

// The messages printed, joined by "; ".
inline std::string Joined(const std::vector<std::string> &Messages) {
  std::string Out;
  for (const std::string &M : Messages) {
    Out += (Out.empty() ? "" : "; ") + M;
  }
  return Out;
}
// A stand-in argument splitter: words split at blanks, quotes group (removed with StripQuotes),
// "^" takes the next character; an unclosed quote fails after the words before it.
EFI_STATUS SplitWords(const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);

// What a probe command saw.
struct ProbeCall {
  std::u16string Name;
  std::vector<std::u16string> Argv;
  std::string StdIn, StdOut, StdErr; // "console", "file", "pipe", "variable" or "nul"
  Bytes Read;                        // what "cat" read from its input
};

struct Shell {
  std::map<std::u16string, Bytes> Files; // by upper-case full path
  std::map<std::u16string, std::u16string> Variables;
  std::map<std::u16string, bool> NonVolatile;
  std::map<std::u16string, std::u16string> Aliases; // by lower-case name
  std::vector<std::u16string> Directories;          // upper-case full paths
  std::vector<ProbeCall> Calls;
  std::vector<std::string> Messages;
  std::u16string ConsoleOut;
  std::u16string CurrentMapping = u"FS0:";
  bool InScript = false;
  UINT64 ScriptLine = 0;
  bool FailReads = false;   // volume files fail to read
  bool RealScripts = false; // scripts run through the engine, else only recorded
  bool FailErrorAdapter = false;
  int OpenFiles = 0;
  int Adapters = 0;
  std::u16string StartedImage;
  EFI_STATUS ImageStatus = EFI_SUCCESS;
  std::u16string ScriptRun;
};

extern Shell *Current;

struct ProcessorTest : ::testing::Test {
  Shell S;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  void SetUp() override;
  void TearDown() override;
  // Runs Line as the prompt would.
  EFI_STATUS Run(const std::u16string &Line, EFI_STATUS *ExitStatus = nullptr);
  Bytes File(const std::u16string &Name) { return S.Files[Upper(u"FS0:\\" + Name)]; }
  void PutFile(const std::u16string &Name, const Bytes &Content) {
    S.Files[Upper(u"FS0:\\" + Name)] = Content;
  }
  bool HasFile(const std::u16string &Name) { return S.Files.count(Upper(u"FS0:\\" + Name)) > 0; }
  std::string LastError() { return Narrow(S.Variables[u"lasterror"]); }
};

} // namespace proctest
