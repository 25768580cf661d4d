// What the network1 image tests share: the shell with the IPv4 driver running a script from a
// scratch volume (on replay NICs on the virtual clock, or on the test bed's NIC against peers),
// and its transcript split into the command lines with their output.
#pragma once

#include "tests/harness/Process.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace network1test {

// Text with each CR LF made LF.
std::string WithLf(const std::string &Text);

// How often What occurs in Text.
size_t Count(const std::string &Text, const std::string &What);

struct Session {
  harness::ProcessResult Result;
  std::string Transcript; // LF line ends
  // Each command line of the script as the shell echoed it, with its output.
  std::vector<std::pair<std::string, std::string>> Steps;
  // The output of the Nth run (from 0) of Line.
  std::string Output(const std::string &Line, size_t Nth = 0) const;
};

// Splits the runner's output at the shell's prompts.
Session ReadSession(const harness::ProcessResult &Result);

// The shell image the tests run (the PE32+ form when it is built) and the IPv4 driver beside it.
std::string ShellImage();
std::string DriverImage();

// The shell's arguments that run fs0:\t.nsh and leave, after Volume is mounted as fs0.
std::vector<std::string> ScriptArguments();

// Writes Script (its lines run from fs0:) as t.nsh into Volume (made when missing).
void WriteScript(const std::string &Volume, const std::string &Script);

// The runner in the test bed's firmware namespace on its NIC, with the IPv4 driver, Dir's "vars"
// as the variable store and "volume" as fs0 (both made when missing), running fs0:\t.nsh.
std::vector<std::string> ShellOnNic(const harness::ScratchDir &Dir);

// Runs Script on the shell with the IPv4 driver over a NIC that replays no frames, on the
// virtual clock, with Dir's "vars" as the variable store. Extra runner options go first.
Session RunOnReplay(const harness::ScratchDir &Dir, const std::string &Script,
                    const std::vector<std::string> &Extra = {}, bool WithDriver = true);

// A command line, what it prints and the lasterror it leaves (in hexadecimal, "0x2").
struct MessageCase {
  std::string Line, Message, Status;
};
// Runs each case's line on replay NICs (RunOnReplay), each followed by "echo %lasterror%", and
// checks its output and status.
void ExpectMessages(const std::vector<MessageCase> &Cases);

// A key script fed through a pipe, so that keys arrive while a command is busy (a script file's
// "wait" only passes while the shell reads the console): Keys are written DelayMs after the
// runner opened Path, which the pipe is made at. The writer gives up after ten seconds without a
// reader and closes when the object goes.
class DelayedKeys {
public:
  DelayedKeys(const std::string &Path, int DelayMs, const std::string &Keys);
  ~DelayedKeys();
  DelayedKeys(const DelayedKeys &) = delete;
  DelayedKeys &operator=(const DelayedKeys &) = delete;

private:
  std::thread Writer;
  int Fd = -1;
};

} // namespace network1test
