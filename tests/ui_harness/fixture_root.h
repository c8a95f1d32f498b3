// The folder galleries' fixture trees at a fixed place that lists nothing else: the calling thread gets a
// mount namespace of its own in which /media is an empty tmpfs, and the fixture is /media/NAME there. The tree
// that walks to it from "/" then shows the same folders, under the same names, on every run (the machine's
// /tmp, which other programs change, never shows; the pictures are written where the caller said). Where
// the namespace cannot be made (no CAP_SYS_ADMIN, no /media) a new temporary folder stands in, said on stderr.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace q7test::harness {

inline std::filesystem::path MakeFixtureRoot(const std::string& name) {
  namespace fs = std::filesystem;
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount("q7-gallery", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") == 0) {
    const fs::path root = fs::path("/media") / name;
    std::error_code error;
    fs::create_directories(root, error);
    if (!error) return root;
  }
  std::fprintf(stderr, "q7-ui-harness: no private /media (%s); the fixture is in a new temporary folder\n",
               std::strerror(errno));
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace q7test::harness
