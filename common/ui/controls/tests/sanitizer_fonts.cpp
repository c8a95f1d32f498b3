// The panels' tests draw through the window layer, whose start-up loads the font libraries: its sanitizer
// limits for them (reports inside them only) apply here too, from its one definition.
#include "platform/ui/tests/sanitizer_fonts.cpp"
