// Fuzz target: arbitrary text as a command line. The processor's text stages (comments, carets,
// pipes, unset and escaped variables), the redirection scanner with its checks and the argument
// splitter must take any line, of any length, without reading or writing outside it.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/cmdline/CommandLineText.h"
#include "shell/core/cmdline/RedirectionScan.h"
#include "shell/core/parameters/ArgumentSplit.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Start() {
  static bool Started = [] {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    platform::Platform &P = platform::CreatePlatform(Config);
    CaptureServiceTables(nullptr, &P.SystemTable);
    return true;
  }();
  (void)Started;
}

// A pool copy of the line, as the processor works on one.
CHAR16 *Copy(const std::vector<CHAR16> &Line) {
  auto *Text = static_cast<CHAR16 *>(ObtainPool(Line.size() * sizeof(CHAR16)));
  std::memcpy(Text, Line.data(), Line.size() * sizeof(CHAR16));
  return Text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Start();
  // The bytes as UCS-2 (an odd last byte dropped), ended where the first NUL is.
  std::vector<CHAR16> Line;
  for (size_t I = 0; I + 1 < Size && Line.size() < 4096; I += 2) {
    CHAR16 C = CHAR16(Data[I] | (Data[I + 1] << 8));
    if (C == 0) {
      break;
    }
    Line.push_back(C);
  }
  Line.push_back(0);

  CHAR16 *Text = Copy(Line);
  CutLineComment(Text);
  DropCaretsBeforeHash(Text);
  FindPipeCharacter(Text);
  FindUnescapedText(Text, u"%");
  RemoveUnsetVariables(Text);
  ResolveEscapedPercents(Text);
  ReleasePool(Text);

  Text = Copy(Line);
  RedirectionPlan Plan{};
  if (ScanRedirections(Text, &Plan) == EFI_SUCCESS) {
    const CHAR16 *Names[RedirectStreamCount] = {
        PlanTarget(Plan, RedirectKind::File, RedirectStream::Output).Name,
        PlanTarget(Plan, RedirectKind::File, RedirectStream::Error).Name,
        PlanTarget(Plan, RedirectKind::File, RedirectStream::Input).Name};
    CheckRedirectionPlan(&Plan, Text, Names, FALSE, FALSE, FALSE);
    CheckRedirectionPlan(&Plan, Text, Names, TRUE, TRUE, TRUE);
  }
  FreeRedirectionPlan(&Plan);
  ReleasePool(Text);

  Text = Copy(Line);
  BlankQuotedText(Text);
  ReleasePool(Text);

  for (BOOLEAN Strip : {FALSE, TRUE}) {
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    if (SplitIntoArguments(Line.data(), Strip, &Argv, &Argc) == EFI_SUCCESS) {
      FreeArgumentVector(Argv, Argc);
    }
  }
  return 0;
}
