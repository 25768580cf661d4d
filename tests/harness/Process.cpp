// Running programs from tests.
#include "tests/harness/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace harness {

// Runs in the forked child and never returns. Argv must not be empty, and its first entry is used
// as a path, without a search of PATH.
void ExecOrExit(const std::vector<std::string> &Argv) {
  std::vector<char *> Args;
  for (const std::string &A : Argv) {
    Args.push_back(const_cast<char *>(A.c_str()));
  }
  Args.push_back(nullptr);
  execv(Args[0], Args.data());
  // _exit rather than exit, so the child neither runs the test's exit handlers nor flushes its
  // copied stdio buffers. The parent sees exit code 127.
  _exit(127);
}

// One poll loop feeds the input and drains both outputs, so neither process stalls on a full pipe
// while the other waits.
ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::string &Input,
                         int TimeoutSeconds) {
  ProcessResult R;
  signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end the test
  int In[2], Out[2], Err[2];
  // Close-on-exec drops the child's original pipe ends; the dup2 copies stay open. Otherwise the
  // child would hold the write end of its own input and never see its end.
  if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0) {
    return R;
  }
  pid_t Pid = fork();
  if (Pid == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    dup2(Err[1], 2);
    ExecOrExit(Argv);
  }
  // The parent must give up the child's ends, or its own open write ends would keep the outputs
  // from ever reaching end of file.
  close(In[0]);
  close(Out[1]);
  close(Err[1]);
  int Sources[2] = {Out[0], Err[0]};
  std::string *Sinks[2] = {&R.Out, &R.Err};
  int Feed = In[1];
  size_t Written = 0;
  if (Input.empty()) {
    close(Feed);
    Feed = -1;
  } else {
    // Without this, a write larger than the room in the pipe would block the loop and stop it from
    // draining the outputs.
    fcntl(Feed, F_SETFL, O_NONBLOCK);
  }
  timespec Start;
  clock_gettime(CLOCK_MONOTONIC, &Start);
  while (Sources[0] >= 0 || Sources[1] >= 0) {
    // poll skips negative descriptors, so a closed stream keeps its slot and reports no events.
    pollfd Fds[3] = {{Sources[0], POLLIN, 0}, {Sources[1], POLLIN, 0}, {Feed, POLLOUT, 0}};
    int N = poll(Fds, 3, 200);
    timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    if (Now.tv_sec - Start.tv_sec >= TimeoutSeconds) {
      // The loop ends here, but the child is still reaped below, where its signal is recorded.
      kill(Pid, SIGKILL);
      R.TimedOut = true;
      break;
    }
    if (N <= 0) {
      continue;
    }
    for (int I = 0; I < 2; ++I) {
      if (Sources[I] >= 0 && (Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) {
        char Buf[4096];
        ssize_t K = read(Sources[I], Buf, sizeof Buf);
        if (K > 0) {
          Sinks[I]->append(Buf, size_t(K));
        } else if (K == 0 || errno != EINTR) {
          close(Sources[I]);
          Sources[I] = -1;
        }
      }
    }
    if (Feed >= 0 && (Fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t K = write(Feed, Input.data() + Written, Input.size() - Written);
      if (K > 0) {
        Written += size_t(K);
      }
      // With SIGPIPE ignored, a child that closed its input shows up as a failed write; feeding
      // stops and its output is still collected.
      if ((K < 0 && errno != EAGAIN && errno != EINTR) || Written == Input.size()) {
        close(Feed);
        Feed = -1;
      }
    }
  }
  for (int Fd : {Sources[0], Sources[1], Feed}) {
    if (Fd >= 0) {
      close(Fd);
    }
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (WIFEXITED(Status)) {
    R.Exit = WEXITSTATUS(Status);
  } else if (WIFSIGNALED(Status)) {
    R.Signal = WTERMSIG(Status);
  }
  return R;
}

std::string RunnerPath() {
  return FW_BINARY_DIR "/bin/fwrun";
}

// The .so path is listed without a check, so the result is never empty; the .efi path is added
// only if that file is readable.
std::vector<std::string> ImageForms(const std::string &Name) {
  std::vector<std::string> Forms = {FW_IMG_DIR "/" + Name + ".so"};
  std::string Efi = FW_IMG_DIR "/" + Name + ".efi";
  if (access(Efi.c_str(), R_OK) == 0) {
    Forms.push_back(Efi);
  }
  return Forms;
}

std::string SameForm(const std::string &Image, const std::string &Name) {
  // The suffix is taken from the last dot on, so an Image ending in .efi gives Name with .efi.
  return FW_IMG_DIR "/" + Name + Image.substr(Image.rfind('.'));
}

std::string Ucs2(const std::string &Ascii, bool Mark) {
  std::string Out = Mark ? "\xFF\xFE" : "";
  for (char C : Ascii) {
    Out += C;
    // Low byte first, matching the FF FE mark: "A" becomes 41 00. Only ASCII input converts
    // correctly.
    Out += '\0';
  }
  return Out;
}

ScratchDir::ScratchDir() {
  const char *Tmp = std::getenv("TMPDIR");
  std::string Pattern = std::string(Tmp != nullptr ? Tmp : "/tmp") + "/fwtest-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> Buf(Pattern.begin(), Pattern.end());
  Buf.push_back(0);
  if (mkdtemp(Buf.data()) != nullptr) {
    Root = Buf.data();
  }
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code Ignored;
  if (!Root.empty()) {
    std::filesystem::remove_all(Root, Ignored);
  }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

void WriteFile(const std::string &Path, const std::string &Data) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F << Data;
}

bool FileExists(const std::string &Path) {
  return access(Path.c_str(), F_OK) == 0;
}

} // namespace harness
