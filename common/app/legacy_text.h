// Clean-up of narrow texts read from older file formats.
#pragma once

#include <string>

// A copy without its trailing run of spaces and tabs.
std::string TrimTrailingBlanks(const std::string& text);
// A copy with the code page 437 degree sign (0xF8) turned into the code page 1252 one (0xB0).
std::string DosDegreeToAnsi(const std::string& text);
// TrimTrailingBlanks, then DosDegreeToAnsi.
std::string CleanLegacyText(const std::string& text);
