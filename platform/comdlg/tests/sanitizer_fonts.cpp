// The colour dialog draws text, whose first use loads the font libraries: the window layer's sanitizer limits
// for them (reports inside them only) apply here too, from its one definition.
#include "platform/ui/tests/sanitizer_fonts.cpp"
