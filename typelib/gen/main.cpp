// Build step: q7_typelibgen <description> <header out> <source out> <header include>
// Writes an output only when its text changed, so dependants rebuild only then.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "typelib/gen/description.h"

namespace {

bool ReadAll(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool WriteIfChanged(const char* path, const std::string& text) {
  std::string old;
  if (ReadAll(path, old) && old == text) return true;
  std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: q7_typelibgen <description> <header out> <source out> <header include>\n";
    return 2;
  }
  std::string text;
  if (!ReadAll(argv[1], text)) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  try {
    q7::typelib::Library lib = q7::typelib::ParseDescription(
        text, argv[1], [](const std::string& path, std::string& out) { return ReadAll(path.c_str(), out); });
    if (!WriteIfChanged(argv[2], q7::typelib::GenerateHeader(lib)) ||
        !WriteIfChanged(argv[3], q7::typelib::GenerateSource(lib, argv[4]))) {
      std::cerr << "q7_typelibgen: cannot write the outputs\n";
      return 1;
    }
  } catch (const q7::typelib::DescriptionError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
