// The bounds of a layout's grid, which descriptions are held to as well (ui_records.h).
#pragma once

// Rows (columns) a layout holds at the most: a cell index is below it, a span at most it. Every row holds
// a cell for each column, so the grid's memory goes with the product of the two.
inline constexpr int kMaxLayoutCells = 1024;
