// The harness's subcommands. Each gallery sits in a file of its own (gallery_*.cpp, picked up by the build)
// and registers itself, so a new control's gallery touches no shared list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace q7test::harness {

using GalleryRun = int (*)(int argc, char** argv);

// Adds the subcommand `name` (argv[1]); `usage` is its line in the usage text, after "q7-ui-harness ".
bool RegisterGallery(const char* name, const char* usage, GalleryRun run);

// Runs the subcommand argv[1] names, or prints the usage text.
int RunRegistered(int argc, char** argv);

// Prints the usage text of every subcommand to stderr and answers 2.
int Usage();

// The backend the program would choose (GTK when an X display opens, else headless); returns its name.
const char* ChooseBackend();

// Writes the screen as shown (the display under GTK, the composed screen headless) to a PNG.
bool WriteScreenshot(const std::string& path);

// The common run of a gallery: parses [--screenshot FILE.png] from argv[2..], chooses the backend, shows
// what `show` makes (its top-levels), prints each top-level's window and client rectangles in screen
// coordinates, then writes FILE.png and ends, or runs until its windows are closed or it is told to stop
// (SIGINT, SIGTERM). `cleanup` runs before the windows are destroyed.
int ShowGallery(int argc, char** argv, const std::function<std::vector<HWND>()>& show,
                const std::function<void()>& cleanup = {});

}  // namespace q7test::harness

#define Q7_HARNESS_GALLERY_CAT2(a, b) a##b
#define Q7_HARNESS_GALLERY_CAT(a, b) Q7_HARNESS_GALLERY_CAT2(a, b)
// Q7_HARNESS_GALLERY("menus", "menus [--screenshot FILE.png]", RunMenus);
#define Q7_HARNESS_GALLERY(name, usage, run)                                                    \
  [[maybe_unused]] static const bool Q7_HARNESS_GALLERY_CAT(q7_harness_gallery_, __LINE__) = \
      ::q7test::harness::RegisterGallery(name, usage, run)
