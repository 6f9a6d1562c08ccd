#pragma once
// Passwords for the headless front end, kept out of sight: a line read from the terminal without
// echo (or from standard input as it is, when that is a file or a pipe), and the passwords of the
// command line overwritten once read, so that ps and /proc show them for as short a time as
// possible. While echo is off the stop signals (Ctrl-C, Ctrl-\, a hang-up, SIGTERM) are caught:
// the terminal gets its settings back before the run ends, and Ctrl-Z gives them back while the
// program is stopped. Main thread only, before any other thread starts.
#include <optional>
#include <string>

struct SecretLine {
    std::optional<std::string>
        text;                  // the line without its line break; nothing at the end of input
    bool interrupted = false;  // a stop signal came first: the run is to end (exit 130)
};

// Reads one line of standard input. When it is a terminal, `prompt` goes to standard error first
// and the line is read without echo; the terminal's settings are restored on every way out.
SecretLine ReadSecretLine(const std::string& prompt);

// Overwrites with 'x' the password given to --password and the one inside a --proxy address, in
// place, so that /proc/<pid>/cmdline stops showing them. The options must have been read first.
void HideSecretArguments(int argc, char** argv);
