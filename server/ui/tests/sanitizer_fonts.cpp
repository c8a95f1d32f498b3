// The window shell's tests draw pages' and the log's text: the drawing layer's sanitizer limits for the font libraries
// (reports inside them only) apply here too, from its one definition.
#include "platform/gdi/tests/sanitizer_fonts.cpp"
