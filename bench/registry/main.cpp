// Prints the time to read a hive of 30,000 values as a ratio to the time for
// 3,000 values, measured in the same run (about 10 when reading is linear).
// The read is the whole path a process takes on first use: the file read from
// disk and parsed through the registry API.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/registry/hive_doc.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using plat::reg_detail::Key;
using plat::reg_detail::Value;

// A hive like the server's own: several keys, text and number values with realistic names.
std::string HiveText(int values) {
  Key root;
  Key& prefs = root.AddSubkey(L"SOFTWARE").AddSubkey(L"Voren").AddSubkey(L"Q7").AddSubkey(L"1.1");
  for (int k = 0; k < 10; ++k) {
    Key& key = prefs.AddSubkey(L"Group" + std::to_wstring(k));
    for (int i = k; i < values; i += 10) {
      std::wstring name = L"Setting" + std::to_wstring(i);
      if (i % 2) {
        std::string text = "value " + std::to_string(i);
        std::string utf16;
        for (char c : text) utf16 += {c, '\0'};
        key.values.push_back(Value{name, REG_SZ, utf16 + std::string(2, '\0')});
      } else {
        key.values.push_back(Value{name, REG_DWORD, std::string("\x01\x02\x03\x04", 4)});
      }
    }
  }
  return plat::reg_detail::Serialize(root);
}

// Best of several runs of: first query of a hive file this process has not read yet.
double SecondsToRead(const fs::path& base, int values) {
  const std::string text = HiveText(values);
  double best = 1e9;
  for (int run = 0; run < 7; ++run) {
    const fs::path dir = base / (std::to_string(values) + "-" + std::to_string(run));
    fs::create_directories(dir);
    std::ofstream(dir / "user.reg", std::ios::binary) << text;
    ::setenv("VOREN_REGISTRY_DIR", dir.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    plat::RegKey key;
    DWORD type = 0, size = 0;
    if (key.Open(plat::RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7\\1.1\\Group3") != ERROR_SUCCESS ||
        key.QueryValue(L"Setting3", &type, nullptr, &size) != ERROR_SUCCESS) {
      std::fprintf(stderr, "the %d-value hive did not read\n", values);
      std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/q7-bench-registry-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path base = pattern;
  const double small = SecondsToRead(base, 3000);
  const double large = SecondsToRead(base, 30000);
  fs::remove_all(base);
  std::printf("registry: reading a 30,000-value hive takes %.1fx the time of a 3,000-value hive (10x is linear)\n",
              large / small);
  return 0;
}
