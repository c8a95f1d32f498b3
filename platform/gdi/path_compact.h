// Shortening a path to a pixel width for display, in the DC's selected font.
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/gdi.h"

// Rewrites the NUL-terminated path in place so that it fits width pixels: a
// path that fits is left alone; else the longest front of its folders that
// fits is kept, then "...", the separator and the last component; when even
// "..." and the last component do not fit, the last component alone is cut
// to end in "...". Both '/' and '\' separate. The result is never longer than
// the path, so the caller's buffer always holds it. FALSE only for a null DC
// or buffer.
BOOL PathCompactPathW(HDC dc, wchar_t* path, UINT width);
