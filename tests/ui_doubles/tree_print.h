// Prints the window tree a UI description build made, by the names the builder maps to its windows.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/ui/core/ui_builder.h"

namespace q7test::ui {

// The names of the stream's "[" records, in order, as far as the records are whole.
std::vector<std::string> StreamNames(std::span<const unsigned char> bytes);

// "__Root(WP(Static2,EditName),Static1,LV)": each window by the name the builder finds it under, "?" for none.
std::string Outline(IVrnWindow* root, const CUIBuilder& builder, std::span<const unsigned char> bytes);

// One line a window, two blanks deeper per level: name, class, row, column and, for a recording stand-in,
// the properties set on it in order ("WP CVrnWindowlessPanel row 0 column 0: 2=3").
std::string Listing(IVrnWindow* root, const CUIBuilder& builder, std::span<const unsigned char> bytes);

}  // namespace q7test::ui
