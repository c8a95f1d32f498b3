// Dropped files: the CF_HDROP entry of a data object, a DROPFILES block in global memory followed by the
// names, each ended by a zero, the list ended by another. DragQueryFileW reads it, checked against the
// block's size: a block whose offset or list does not fit yields no files. ReleaseStgMedium frees a
// medium (global memory here).
#pragma once

#include <string>
#include <vector>

#include "platform/com/data_object.h"
#include "platform/ui/global_memory.h"

inline constexpr CLIPFORMAT CF_HDROP = 15;
using HDROP = HGLOBAL;

struct DROPFILES {
  DWORD pFiles;  // offset of the list from the block's start
  POINT pt;
  BOOL fNC;
  BOOL fWide;  // names in wide characters, else UTF-8
};

// index 0xFFFFFFFF: the count of names. buffer null: the name's length (without its zero). Else the name
// copied, cut to count - 1 characters, zero-ended; the characters copied. 0 for a bad block or index.
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT count);
void ReleaseStgMedium(STGMEDIUM* medium);

namespace plat::ui {
// A block of the names (wide), as a source puts it on a drag; null when memory fails.
HDROP MakeDropFiles(const std::vector<std::wstring>& paths);
// A data object with one entry, CF_HDROP in global memory, for the names (one reference, the caller's).
IDataObject* MakeFileDropData(const std::vector<std::wstring>& paths);
}  // namespace plat::ui
