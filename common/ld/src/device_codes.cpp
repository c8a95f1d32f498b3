/*
 * Maps device codes to model names and recognises the family whose letters depend on the version.
 * The lookup is exact while the prefix test ignores case, so the header reader tests the raw code,
 * rewrites its letters and then looks it up.
 */
#include "common/ld/src/device_codes.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vrn::LD {

namespace {

constexpr char kFamilyPrefix[] = "QXR";

// A family code above version 999 reads "KXR..", at version 100 "QZR..".
constexpr std::array<std::pair<std::wstring_view, const wchar_t*>, 4> kDevices{{
    {L"QXR3", L"Quillon R3 Logger"},
    {L"KXR3", L"Quillon R3 Pro Logger"},
    {L"QZR3", L"Quillon R3 Lite Logger"},
    {L"TDL20", L"Tandem Dash Logger 20"},
}};

// Handles ASCII letters alone, so the locale has no influence.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

// The result points to a literal in the table and needs no freeing.
const wchar_t* DeviceModelName(std::wstring_view code) {
  for (const auto& [device, model] : kDevices)
    if (device == code) return model;
  return nullptr;
}

// The width is checked before the byte is read, so a code shorter than the prefix fails without a
// read past it.
bool IsFamilyDevice(const char* code, std::size_t width) {
  for (std::size_t i = 0; kFamilyPrefix[i] != '\0'; ++i)
    if (i >= width || Lower(code[i]) != Lower(kFamilyPrefix[i])) return false;
  return true;
}

}  // namespace vrn::LD
