// Build steps:
//   q7_typelibgen <description> <header out> <source out> <header include>
//     the C++ declarations and dispatch tables of a library;
//   q7_typelibgen --record <description> <source out>
//     the library in its binary form, as a record for the module's ".q7res" section;
//   q7_typelibgen --version <source out> <Name>=<text>...
//     a version block, as the same kind of record.
// Writes an output only when its text changed, so dependants rebuild only then.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/fs/file_system.h"
#include "typelib/gen/binary.h"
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
  return plat::WriteFileAtomically(path, text.data(), text.size());
}

// A source that puts the record into the module's ".q7res" section.
std::string RecordSource(const std::string& what, const std::vector<std::uint8_t>& record) {
  std::string out = fmt::format("// Generated: {}, in the module file's resource section; do not edit.\nnamespace {{\n", what);
  out += "alignas(8) [[gnu::used, gnu::section(\".q7res\")]] const unsigned char kRecord[] = {";
  for (std::size_t i = 0; i < record.size(); ++i) out += fmt::format("{}{}", i % 24 ? "" : "\n    ", unsigned(record[i])) + ",";
  out += "\n};\n}  // namespace\n";
  return out;
}

q7::typelib::Library Parse(const char* path) {
  std::string text;
  if (!ReadAll(path, text)) throw q7::typelib::DescriptionError(std::string(path) + ": cannot be read");
  return q7::typelib::ParseDescription(
      text, path, [](const std::string& p, std::string& out) { return ReadAll(p.c_str(), out); });
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--record") == 0) {
      q7::typelib::Library lib = Parse(argv[2]);
      auto record = q7::typelib::MakeRecord(q7::typelib::kRecordTypeLib, 1, q7::typelib::WriteBinary(lib));
      if (!WriteIfChanged(argv[3], RecordSource("the " + lib.name + " type library", record))) {
        std::cerr << "q7_typelibgen: cannot write " << argv[3] << "\n";
        return 1;
      }
      return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--version") == 0) {
      std::map<std::string, std::string> block;
      for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i]) {
          std::cerr << "q7_typelibgen: \"" << argv[i] << "\" is no <Name>=<text>\n";
          return 2;
        }
        block[std::string(argv[i], std::size_t(eq - argv[i]))] = eq + 1;
      }
      auto record = q7::typelib::MakeRecord(q7::typelib::kRecordVersion, 1, q7::typelib::WriteVersionBlock(block));
      if (!WriteIfChanged(argv[2], RecordSource("the version block", record))) {
        std::cerr << "q7_typelibgen: cannot write " << argv[2] << "\n";
        return 1;
      }
      return 0;
    }
    if (argc != 5) {
      std::cerr << "usage: q7_typelibgen <description> <header out> <source out> <header include>\n"
                   "       q7_typelibgen --record <description> <source out>\n"
                   "       q7_typelibgen --version <source out> <Name>=<text>...\n";
      return 2;
    }
    q7::typelib::Library lib = Parse(argv[1]);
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
