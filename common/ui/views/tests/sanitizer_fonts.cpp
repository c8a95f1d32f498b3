// The bars draw text: the window layer's sanitizer limits for the font libraries (reports inside them only)
// apply here too, from its one definition.
#include "platform/ui/tests/sanitizer_fonts.cpp"
