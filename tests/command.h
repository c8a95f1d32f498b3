// Runs a shell command line (a peer tool such as xmllint, md5sum or python3) and gives what it printed.
#pragma once

#include <string>

namespace q7test {

// Standard output and error together, trailing line feeds removed; " (exit N)" is appended when the
// command did not end with status 0, so a failing peer never looks like an answer.
std::string RunCommand(const std::string& commandLine);

// The text in single quotes for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace q7test
