// For tests that run a gallery of q7-ui-harness as a program: its picture and what it printed (the backend,
// each top-level's window and client rectangles, a balloon's window). Header only; its users link q7_testing.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"

namespace q7test::harness {

inline const std::string& HarnessPath() {
  static const std::string path = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
  return path;
}

struct Shown {
  std::string backend;
  RECT window{};   // the (last) top-level's window rectangle on the screen
  RECT client{};   // its client rectangle
  RECT balloon{};  // the window of the balloon a gallery prints
};

inline RECT ReadRect(std::istringstream& words) {
  RECT r{};
  words >> r.left >> r.top >> r.right >> r.bottom;
  return r;
}

inline Shown ParseShown(const std::string& text) {
  Shown shown;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, what;
    words >> kind;
    if (kind == "backend") words >> shown.backend;
    if (kind == "balloon") {
      words >> what;
      shown.balloon = ReadRect(words);
    }
    if (kind == "top-level") {
      words >> what;
      shown.window = ReadRect(words);
      words >> what;
      shown.client = ReadRect(words);
    }
  }
  return shown;
}

// Runs `q7-ui-harness gallery --screenshot png` under env (a prefix of environment settings); false, with a
// failure saying what it printed, when it did not end well.
inline bool Shot(const std::string& env, const std::string& gallery, const std::string& png, Shown* shown) {
  const std::string out = RunCommand(env + " timeout 60 " + HarnessPath() + " " + gallery + " --screenshot " + png);
  *shown = ParseShown(out);
  if (out.find("(exit") != std::string::npos) {
    ADD_FAILURE() << out;
    return false;
  }
  return true;
}

}  // namespace q7test::harness
