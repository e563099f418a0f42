// The console front end's side of the window operations, shared by quillox-cli and the
// self-decrypting stub. Controls are kept in memory: the front end fills the page fields
// before it runs a job and reads back what the job wrote. Message boxes become
// "caption: text" lines on stderr; progress becomes one refreshed line on stderr when
// stderr is a terminal; questions are read from the controlling terminal.
#pragma once

#include <string>

#include "platform/window_ops.h"

namespace qlx::console {

// How the overwrite question of an extraction is answered.
enum class OverwritePolicy {
    Ask,    // ask on the terminal for each file (y/n/a); No when there is no terminal
    All,    // overwrite every existing file
    Never,  // keep every existing file
};

// Quiet: no progress line and no information boxes (errors and warnings still show).
void setQuiet(bool quiet);
[[nodiscard]] bool quiet();

void setOverwritePolicy(OverwritePolicy policy);
[[nodiscard]] OverwritePolicy overwritePolicy();
// The policy an --overwrite value names (ask, all, never); any other value, also an empty
// one, gives the default: ask on a terminal, never without one.
[[nodiscard]] OverwritePolicy overwritePolicyFor(const std::string& name);

// The in-memory state of one control, as the job left it.
[[nodiscard]] std::string controlValue(ui::Control control);
[[nodiscard]] bool controlEnabled(ui::Control control);
[[nodiscard]] std::string controlTooltip(ui::Control control);

// Number of message boxes shown since the start (questions not counted).
[[nodiscard]] int messageCount();

// Removes the progress line from the terminal, if one is shown.
void clearProgressLine();

// Writes a message box the way the console shows it: "caption: text" on stderr, with
// "\r\n" turned into "\n" and trailing line breaks dropped. Exposed for the front ends'
// own messages.
void printMessage(std::string_view caption, std::string_view text);

// True when standard input is a terminal.
[[nodiscard]] bool stdinIsTerminal();

// True when the process has a controlling terminal that questions can be asked on.
[[nodiscard]] bool terminalAvailable();

// Asks `prompt` on the controlling terminal and reads one line (without its line end).
// `echo` false turns echo off while typing (passwords). False when there is no terminal,
// at the end of input, or when the read was interrupted.
[[nodiscard]] bool askTerminalLine(std::string_view prompt, std::string& answer, bool echo);

}  // namespace qlx::console
