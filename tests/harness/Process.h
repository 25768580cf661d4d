// Starting the runner and other programs from tests: a command line, optional input, its output
// and exit status, with a time limit so that a hung image fails the test instead of hanging it.
#pragma once

#include <string>
#include <vector>

namespace harness {

struct ProcessResult {
  int Exit = -1;  // exit status, or -1 when killed by a signal
  int Signal = 0; // the signal that ended it, if any
  bool TimedOut = false;
  std::string Out; // standard output
  std::string Err; // standard error
};

// Runs Argv (no shell) with Input on its standard input. Kills it after TimeoutSeconds.
ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::string &Input = "",
                         int TimeoutSeconds = 60);

// Replaces the process with Argv[0] run with Argv (no shell); exits with 127 if that fails. For
// children of fork.
[[noreturn]] void ExecOrExit(const std::vector<std::string> &Argv);

// The runner built with the tests.
std::string RunnerPath();

// The built forms of a test image: NAME.so always, NAME.efi when the PE32+ images were built
// (the sanitizer build has none).
std::vector<std::string> ImageForms(const std::string &Name);

// The built test image Name in the same form as Image (NAME.efi beside x.efi, NAME.so beside
// x.so).
std::string SameForm(const std::string &Image, const std::string &Name);

// ASCII text as UCS-2 little-endian, after the byte order mark when Mark is set.
std::string Ucs2(const std::string &Ascii, bool Mark = true);

// A fresh folder under the temporary directory, removed with its contents by the destructor.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &Path() const { return Root; }
  std::string operator/(const std::string &Name) const { return Root + "/" + Name; }

private:
  std::string Root;
};

std::string ReadFile(const std::string &Path);
void WriteFile(const std::string &Path, const std::string &Data);
bool FileExists(const std::string &Path);

} // namespace harness
