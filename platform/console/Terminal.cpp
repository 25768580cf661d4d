// Raw mode and its restoration on every exit path.
#include "platform/console/Terminal.h"

#include "platform/ports/InstructionTrap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define FW_SANITIZED 1
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

struct termios gSaved;
struct termios gRawSettings;
volatile sig_atomic_t gRaw = 0;
volatile sig_atomic_t gSuspended = 0;

// Signals that end the process: the terminal is restored, then the signal takes its default
// course (the exit status tells which signal it was).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Faults other than SIGSEGV (the instruction trap owns that one and calls the crash hook).
constexpr int kFaultSignals[] = {SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction gPreviousFault[sizeof kFaultSignals / sizeof kFaultSignals[0]];

void OnEndingSignal(int Signal) {
  RestoreTerminal();
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// Stopped from outside (the keyboard's Ctrl-Z is a key in raw mode): the shell gets its terminal
// back while the platform is stopped, and raw mode returns when it continues.
void OnStop(int) {
  if (gRaw) {
    RestoreTerminal();
    gSuspended = 1;
  }
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP); // delivered, and the process stopped, once this handler returns
}

void OnContinue(int) {
  signal(SIGTSTP, OnStop);
  if (gSuspended) {
    gSuspended = 0;
    tcsetattr(0, TCSADRAIN, &gRawSettings); // keys typed meanwhile are kept
    gRaw = 1;
  }
}

void OnFault(int Signal) {
  RestoreTerminal();
  for (size_t I = 0; I < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++I) {
    if (kFaultSignals[I] == Signal) {
      sigaction(Signal, &gPreviousFault[I], nullptr);
    }
  }
  // A fault re-executes and meets the previous handler; SIGABRT is raised again.
  if (Signal == SIGABRT) {
    raise(Signal);
  }
}

void InstallGuards() {
  static bool Installed = false;
  if (Installed) {
    return;
  }
  Installed = true;
  std::atexit(RestoreTerminal);
  for (int S : kEndingSignals) {
    struct sigaction A {};
    A.sa_handler = OnEndingSignal;
    sigemptyset(&A.sa_mask);
    sigaction(S, &A, nullptr);
  }
  signal(SIGTSTP, OnStop);
  signal(SIGCONT, OnContinue);
  for (size_t I = 0; I < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++I) {
    struct sigaction A {};
    A.sa_handler = OnFault;
    A.sa_flags = SA_ONSTACK;
    sigemptyset(&A.sa_mask);
    sigaction(kFaultSignals[I], &A, &gPreviousFault[I]);
  }
  SetCrashHook(RestoreTerminal);
#if defined(FW_SANITIZED)
  // A sanitizer's report ends the process without exit handlers.
  __sanitizer_set_death_callback(RestoreTerminal);
#endif
}

} // namespace

bool EnterRawMode() {
  if (gRaw || !isatty(0) || tcgetattr(0, &gSaved) != 0) {
    return gRaw != 0;
  }
  InstallGuards();
  struct termios Raw = gSaved;
  cfmakeraw(&Raw);
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSAFLUSH, &Raw) != 0) {
    return false;
  }
  gRawSettings = Raw;
  gRaw = 1;
  return true;
}

void RestoreTerminal() {
  if (!gRaw) {
    return;
  }
  gRaw = 0;
  // Colours off, cursor shown, whole-screen scrolling (the cursor saved around it, as resetting
  // the region moves it home), and a fresh line for the shell prompt.
  static const char kReset[] = "\x1b[0m\x1b[?25h\x1b"
                               "7\x1b[r\x1b"
                               "8\r\n";
  (void)!write(1, kReset, sizeof kReset - 1);
  tcsetattr(0, TCSAFLUSH, &gSaved);
}

bool TerminalSize(int &Columns, int &Rows) {
  struct winsize W {};
  if (!isatty(1) || ioctl(1, TIOCGWINSZ, &W) != 0 || W.ws_col == 0 || W.ws_row == 0) {
    return false;
  }
  Columns = W.ws_col;
  Rows = W.ws_row;
  return true;
}

} // namespace platform
