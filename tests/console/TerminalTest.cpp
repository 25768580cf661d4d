// The terminal console on a pseudo-terminal: raw mode while the image runs (Ctrl-C and escape
// sequences arrive as keys), and the terminal's settings restored however the run ends: a normal
// exit, an ending signal, or a crash of the image.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

struct PtyRun {
  pid_t Pid = -1;
  int Master = -1;
  std::string Output;

  // Reads until Text has appeared (true) or the time is up or the terminal closed (false).
  bool ReadUntil(const std::string &Text, int TimeoutMs = 10000) {
    timespec Start;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    while (Output.find(Text) == std::string::npos) {
      timespec Now;
      clock_gettime(CLOCK_MONOTONIC, &Now);
      long Spent = (Now.tv_sec - Start.tv_sec) * 1000 + (Now.tv_nsec - Start.tv_nsec) / 1000000;
      if (Spent > TimeoutMs) {
        return false;
      }
      pollfd P{Master, POLLIN, 0};
      if (poll(&P, 1, 50) <= 0) {
        continue;
      }
      char Buf[1024];
      ssize_t N = read(Master, Buf, sizeof Buf);
      if (N <= 0) {
        return false;
      }
      Output.append(Buf, size_t(N));
    }
    return true;
  }

  // Waits for the runner to end, collecting its last output; the wait status.
  int Wait() {
    ReadUntil("\x01never\x01", 10000);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return Status;
  }
};

PtyRun StartOnPty(const std::vector<std::string> &Argv) {
  PtyRun R;
  struct winsize Size {};
  Size.ws_col = 100;
  Size.ws_row = 30;
  R.Pid = forkpty(&R.Master, nullptr, nullptr, &Size);
  if (R.Pid == 0) {
    harness::ExecOrExit(Argv);
  }
  return R;
}

bool IsCooked(int Master) {
  termios T{};
  return tcgetattr(Master, &T) == 0 &&
         (T.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

struct Ending {
  const char *Name;
  std::string Keys;  // typed once the image is ready
  std::string Seen;  // output to wait for before the signal (if any)
  int Signal;        // sent after that; 0: none
  bool ExitsCleanly; // exit status 0, else ended by a signal or the sanitizer
};

TEST(TerminalConsole, RawWhileRunningAndRestoredOnEveryWayOut) {
  const Ending Cases[] = {
      {"normal exit", "q", "bye", 0, true},
      {"Ctrl-C is a key; SIGINT ends", "\x03", "key 0000 0003", SIGINT, false},
      {"escape sequence decoded; SIGTERM ends", "\x1b[A", "key 0001 0000", SIGTERM, false},
      {"SIGHUP ends", "", "", SIGHUP, false},
      {"invalid instruction", "x", "", 0, false},
      {"null pointer write", "z", "", 0, false},
  };
  for (const std::string &Image : harness::ImageForms("consoleprobe")) {
    for (const Ending &C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + " " + Image);
      PtyRun R = StartOnPty({harness::RunnerPath(), Image});
      ASSERT_GT(R.Pid, 0);
      ASSERT_TRUE(R.ReadUntil("ready")) << R.Output;
      EXPECT_FALSE(IsCooked(R.Master)) << "raw mode while the image runs";
      // "ready" comes in yellow (bright brown) on blue.
      EXPECT_NE(R.Output.find("\x1b[0;93;44mready"), std::string::npos) << R.Output;
      ASSERT_EQ(write(R.Master, C.Keys.data(), C.Keys.size()), ssize_t(C.Keys.size()));
      if (!C.Seen.empty()) {
        EXPECT_TRUE(R.ReadUntil(C.Seen)) << R.Output;
      }
      if (C.Signal != 0) {
        kill(R.Pid, C.Signal);
      }
      int Status = R.Wait();
      if (C.ExitsCleanly) {
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
      } else {
        EXPECT_FALSE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
      }
      if (C.Signal != 0) {
        EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == C.Signal) << Status;
      }
      EXPECT_TRUE(IsCooked(R.Master)) << "terminal settings restored";
      EXPECT_NE(R.Output.find("\x1b[0m\x1b[?25h"), std::string::npos) << "colours and cursor reset";
      close(R.Master);
    }
  }
}

// Starts Argv as a job in the foreground of its own process group below a stand-in for a job
// control shell (a stopped job of an orphaned group would not stop). The stand-in writes
// "job PID" first and "stopped" whenever the job stops, and exits with the job's status.
PtyRun StartJobOnPty(const std::vector<std::string> &Argv) {
  PtyRun R;
  R.Pid = forkpty(&R.Master, nullptr, nullptr, nullptr);
  if (R.Pid != 0) {
    return R;
  }
  pid_t Job = fork();
  if (Job == 0) {
    setpgid(0, 0);
    harness::ExecOrExit(Argv);
  }
  setpgid(Job, Job);
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(0, Job);
  std::string Line = "job " + std::to_string(Job) + "\n";
  (void)!write(1, Line.data(), Line.size());
  for (;;) {
    int Status = 0;
    if (waitpid(Job, &Status, WUNTRACED) != Job) {
      _exit(126);
    }
    if (WIFSTOPPED(Status)) {
      (void)!write(1, "stopped\n", 8);
      continue;
    }
    _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 125);
  }
}

TEST(TerminalConsole, StoppedFromOutsideTheTerminalIsCookedUntilItContinues) {
  std::string Image = harness::ImageForms("consoleprobe").back();
  PtyRun R = StartJobOnPty({harness::RunnerPath(), Image});
  ASSERT_TRUE(R.ReadUntil("ready")) << R.Output;
  size_t At = R.Output.find("job ");
  ASSERT_NE(At, std::string::npos);
  pid_t Job = pid_t(std::stol(R.Output.substr(At + 4)));
  kill(Job, SIGTSTP);
  ASSERT_TRUE(R.ReadUntil("stopped")) << R.Output;
  EXPECT_TRUE(IsCooked(R.Master)) << "cooked while stopped";
  kill(Job, SIGCONT);
  for (int Tries = 0; Tries < 200 && IsCooked(R.Master); ++Tries) {
    usleep(10000);
  }
  EXPECT_FALSE(IsCooked(R.Master)) << "raw again after continuing";
  ASSERT_EQ(write(R.Master, "a", 1), 1);
  EXPECT_TRUE(R.ReadUntil("key 0000 0061")) << R.Output;
  ASSERT_EQ(write(R.Master, "q", 1), 1);
  int Status = R.Wait();
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_TRUE(IsCooked(R.Master));
  close(R.Master);
}

TEST(TerminalConsole, TextModesAreTheStandardOnesAndTheTerminalsSize) {
  for (const std::string &Image : harness::ImageForms("consoleprobe")) {
    SCOPED_TRACE(Image);
    PtyRun R = StartOnPty({harness::RunnerPath(), Image});
    ASSERT_TRUE(R.ReadUntil("ready")) << R.Output;
    ASSERT_EQ(write(R.Master, "mq", 2), 2);
    // 80x50 does not fit a terminal of 30 rows; the terminal's own 100x30 is mode 2.
    EXPECT_TRUE(R.ReadUntil("bye")) << R.Output;
    EXPECT_NE(R.Output.find("mode 0 80x25"), std::string::npos) << R.Output;
    EXPECT_EQ(R.Output.find("mode 1 "), std::string::npos) << R.Output;
    EXPECT_NE(R.Output.find("mode 2 100x30"), std::string::npos) << R.Output;
    R.Wait();
    close(R.Master);
  }
}

} // namespace
