// ResetSystem on the hosted platform.
#include "platform/runtime/SystemReset.h"

#include "platform/core/Utf.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Turns a reset request into a ResetReport and either passes it to an installed handler or prints
// it, writes the optional report file and ends the process. The handler and the report path live
// in one static state that is set beforehand and read only when a reset comes. The printed line
// and the file both take their text from the same decoding of the report's bytes.
struct ResetState {
  ResetHandler Handler;
  std::string ReportPath;
};

ResetState &State() {
  static ResetState S;
  return S;
}

void ReportAndExit(const ResetReport &Report) {
  // Flushed first so that the run's buffered output comes before the reset line when both streams
  // go to the same place.
  std::fflush(stdout);
  std::string Text = ResetDataText(Report);
  std::fprintf(stderr, "fwrun: reset (%s), status 0x%" PRIx64 ", %zu bytes of data%s%s%s\n",
               ResetTypeName(Report.Type), uint64_t(Report.Status), Report.Data.size(),
               Text.empty() ? "" : ": \"", Text.c_str(), Text.empty() ? "" : "\"");
  const std::string &Path = State().ReportPath;
  if (!Path.empty()) {
    if (FILE *F = std::fopen(Path.c_str(), "w")) {
      std::string Contents = FormatResetReport(Report);
      std::fwrite(Contents.data(), 1, Contents.size(), F);
      std::fclose(F);
    } else {
      std::fprintf(stderr, "fwrun: cannot write the reset report %s\n", Path.c_str());
    }
  }
  // Reached also when the report file could not be opened, so the exit status depends on the reset
  // type alone.
  std::exit(ResetExitCode(Report.Type));
}

} // namespace

int ResetExitCode(EFI_RESET_TYPE Type) {
  return kResetExitBase + int(Type);
}

const char *ResetTypeName(EFI_RESET_TYPE Type) {
  switch (Type) {
  case EfiResetWarm:
    return "warm";
  case EfiResetShutdown:
    return "shutdown";
  case EfiResetPlatformSpecific:
    return "platform-specific";
  default:
    return "cold";
  }
}

std::string ResetDataText(const ResetReport &Report) {
  std::u16string Text;
  // Units are two bytes, low byte first: 41 00 is "A". The bound drops an odd last byte and copes
  // with empty data.
  for (size_t I = 0; I + 1 < Report.Data.size(); I += 2) {
    char16_t C = char16_t(Report.Data[I] | Report.Data[I + 1] << 8);
    if (C == 0) {
      break;
    }
    Text += C;
  }
  return Utf8FromUcs2(Text.data(), Text.size());
}

std::string FormatResetReport(const ResetReport &Report) {
  char Line[64];
  std::string Out = std::string("type ") + ResetTypeName(Report.Type) + "\n";
  std::snprintf(Line, sizeof(Line), "status 0x%" PRIx64 "\n", uint64_t(Report.Status));
  Out += Line;
  Out += "data-size " + std::to_string(Report.Data.size()) + "\n";
  Out += "text " + ResetDataText(Report) + "\n";
  // All the bytes are listed, including those after the terminator, which the text line leaves
  // out.
  Out += "data ";
  for (uint8_t B : Report.Data) {
    std::snprintf(Line, sizeof(Line), "%02x", B);
    Out += Line;
  }
  Out += "\n";
  return Out;
}

void SetResetHandler(ResetHandler Handler) {
  State().Handler = std::move(Handler);
}

void SetResetReportPath(const std::string &Path) {
  State().ReportPath = Path;
}

void ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  ResetReport Report;
  // Types beyond the known ones are recorded as cold, which gives exit status 120.
  Report.Type = Type <= EfiResetPlatformSpecific ? Type : EfiResetCold;
  Report.Status = Status;
  // With null Data the report stays empty, whatever DataSize says.
  if (Data != nullptr) {
    auto Bytes = static_cast<const uint8_t *>(Data);
    Report.Data.assign(Bytes, Bytes + DataSize);
  }
  if (State().Handler) {
    // If the handler returns, so does ResetSystem, and the caller goes on running.
    State().Handler(Report);
    return;
  }
  ReportAndExit(Report);
}

} // namespace platform
