// The UI description compiler: text form to stream bytes, and back.
//   q7_uic compile <in.ui> <out>    exit 1 with the line of the first fault
//   q7_uic dump <in> [<out.ui>]     the text to standard output without <out.ui>
#include <iostream>
#include <string>

#include "common/ui/core/uic/ui_text.h"
#include "platform/fs/file_system.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "q7_uic: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "compile" && argc == 4) || (mode == "dump" && (argc == 3 || argc == 4))))
    return Fail("usage: q7_uic compile <in.ui> <out> | q7_uic dump <in> [<out.ui>]");
  const std::string in = argv[2];
  std::string input, output, error;
  if (!plat::ReadRegularFile(in, input)) return Fail(in + ": cannot be read");
  const bool ok = mode == "compile"
                      ? vrn::uic::CompileUIText(input, output, error)
                      : vrn::uic::DumpUIBytes({reinterpret_cast<const unsigned char*>(input.data()), input.size()},
                                              output, error);
  if (!ok) return Fail(in + ": " + error);
  if (argc == 3) {
    std::cout << output << std::flush;  // the flush at exit would go unchecked
    return std::cout.good() ? 0 : 1;
  }
  if (!plat::WriteFileAtomically(argv[3], output.data(), output.size())) return Fail(std::string(argv[3]) + ": cannot be written");
  return 0;
}
