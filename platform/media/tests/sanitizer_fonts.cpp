// The media tests draw frames and pick no fonts, but the window layer they paint through sets fontconfig
// up: the drawing layer's sanitizer limits for the font libraries apply here too, from its one definition.
#include "platform/gdi/tests/sanitizer_fonts.cpp"
