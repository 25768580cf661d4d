// The terminal the console runs on: raw mode for the keyboard, and its restoration on every way
// out of the process (normal exit, SIGINT/SIGTERM/SIGHUP/SIGQUIT, and crashes) and while the
// process is stopped (SIGTSTP; raw mode returns with SIGCONT).
#pragma once

namespace platform {

// Puts standard input into raw mode (no echo, no line editing, no signals from keys, so that
// Ctrl-C reaches the image as a key) and installs the guards that restore it. False when
// standard input is not a terminal.
bool EnterRawMode();

// Restores the terminal settings saved by EnterRawMode and resets colours, cursor visibility and
// the scrolling region. Async-signal-safe; does nothing when raw mode is not on.
void RestoreTerminal();

// The size of the terminal on standard output; false when it is not a terminal.
bool TerminalSize(int &Columns, int &Rows);

} // namespace platform
