// The window shell's resources (its UI descriptions, strings and the start-up picture) join the program's.
#pragma once

namespace q7::ui {
// Once, before the first window of the shell is made.
void AddServerUiResources();
}  // namespace q7::ui
