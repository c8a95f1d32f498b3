/*
 * Declares two constant tables of 128 UTF-16 units each.
 */
#pragma once

namespace plat::detail {
extern const char16_t kCp1252High[128];
extern const char16_t kCp437High[128];
}  // namespace plat::detail
