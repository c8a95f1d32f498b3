// Start and end of the process-wide application services.
#pragma once

#include <string>

// Creates the log manager, the preference manager (defaults registered, root
// "Voren.QM", values loaded), the error manager, the font manager and the
// printer service, hands them to the application context in that order and
// sets the layout key.
// Returns false when the log or preference manager cannot be made.
bool InitAppServices();
// Destroys the application context and every service it holds.
void ShutdownAppServices();
// The registry key path of the preference "Voren.QM.Layout".
std::wstring GetLayoutPath();
