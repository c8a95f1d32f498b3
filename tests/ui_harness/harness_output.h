// Reading what a harness gallery prints: rectangles on lines that start with their words, and waiting
// (bounded) for a line in the output of a gallery left running.
#pragma once

#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"

namespace q7test::harness {

// The rectangle printed on the first line that starts with the words, e.g. "button save"; -1s when none.
inline RECT Printed(const std::string& output, const std::string& words) {
  std::istringstream lines(output);
  std::string line;
  RECT r{-1, -1, -1, -1};
  while (std::getline(lines, line))
    if (line.rfind(words + " ", 0) == 0) {
      std::istringstream numbers(line.substr(words.size()));
      numbers >> r.left >> r.top >> r.right >> r.bottom;
      break;
    }
  return r;
}

// The client rectangle printed after "client" on the first line that starts with the words, as a top-level's
// line has it ("top-level window L T R B client L T R B"); -1s when none.
inline RECT PrintedClient(const std::string& output, const std::string& words) {
  std::istringstream lines(output);
  std::string line;
  RECT r{-1, -1, -1, -1};
  while (std::getline(lines, line))
    if (line.rfind(words + " ", 0) == 0) {
      const std::size_t at = line.find(" client ");
      if (at == std::string::npos) break;
      std::istringstream numbers(line.substr(at + 8));
      numbers >> r.left >> r.top >> r.right >> r.bottom;
      break;
    }
  return r;
}

// Waits (bounded) for the count-th line with the text in the running harness's output file; false when it
// did not come.
inline bool Await(const std::string& file, const std::string& text, int count = 1) {
  const std::string wait = "timeout 20 sh -c " + ShellQuote("tail -n +1 -f " + file + " | grep -m" +
                                                            std::to_string(count) + " -F " + ShellQuote(text));
  return RunCommand(wait).find("(exit") == std::string::npos;
}

// The rectangle printed on the last line that starts with the words; -1s when none.
inline RECT LastPrinted(const std::string& output, const std::string& words) {
  RECT r{-1, -1, -1, -1};
  for (std::size_t at = output.find(words + " "); at != std::string::npos; at = output.find(words + " ", at + 1))
    if (at == 0 || output[at - 1] == '\n') r = Printed(output.substr(at), words);
  return r;
}

// Waits (bounded: 20 s, for a loaded machine) until the shell condition, run again and again, holds; false
// when it never did. For what the X server shows (xwininfo's list), which tells no one when it changes.
inline bool AwaitCondition(const std::string& condition) {
  return RunCommand("timeout 20 sh -c " + ShellQuote("until " + condition + "; do :; done")).find("(exit") ==
         std::string::npos;
}

}  // namespace q7test::harness
