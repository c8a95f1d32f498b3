// The views draw text through the window layer, whose first use loads the font libraries: its sanitizer
// limits for them (reports inside them only) apply here too, from its one definition.
#include "platform/ui/tests/sanitizer_fonts.cpp"
