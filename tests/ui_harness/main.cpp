// q7-ui-harness: runs pieces of the window framework outside q7 and prints or shows what they made.
// Each subcommand is a gallery of its own file (gallery_*.cpp); `q7-ui-harness` alone lists them.
#include "tests/ui_harness/gallery.h"

int main(int argc, char** argv) { return q7test::harness::RunRegistered(argc, argv); }
