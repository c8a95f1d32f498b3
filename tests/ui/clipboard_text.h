// The window layer's clipboard as text, for tests: what a program puts on it and reads from it.
#pragma once

#include <string>

namespace q7test {

// Opens the clipboard, empties it, puts the text on it (CF_UNICODETEXT) and closes it: false when a step failed.
bool PutClipboardText(const std::wstring& text);
// The clipboard's CF_UNICODETEXT, read between an open and a close; "(none)" when it holds none or cannot be opened.
std::wstring ClipboardText();

}  // namespace q7test
