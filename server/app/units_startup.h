// Loading the quantity table at start-up.
#pragma once

#include <string>

// The folder of "Voren.Directories.UnitsFolder", canonical, with the value of
// "Voren.Locale" as its subfolder.
std::wstring GetUnitsFilePath();
// Reads "units.xml" from that folder into the application context. A locale
// without a readable table (or that is no plain folder name) falls back to the
// shipped "en" table, with one log line. Without a table it shows the error
// box and returns false: the program must not start.
bool LoadUnits();
