// Fonts: an HFONT is its LOGFONTW with the pango description made from it.
#include <cstring>

#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

struct Font::Face {};

Font::Font() : Object(Kind::Font) {}
Font::~Font() = default;

namespace {

HGDIOBJ NewFont(const LOGFONTW& lf, bool stock) {
  auto f = std::make_unique<Font>();
  f->log = lf;
  f->log.lfFaceName[LF_FACESIZE - 1] = L'\0';
  f->stock = stock;
  return Add(std::move(f));
}

LOGFONTW ShellDlg(LONG height, LONG weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
  return lf;
}

}  // namespace

HGDIOBJ StockFont(int index) {
  static HGDIOBJ system = nullptr, gui = nullptr;
  if (index == SYSTEM_FONT) {
    if (system == nullptr) system = NewFont(ShellDlg(-13, 700), true);
    return system;
  }
  if (index == DEFAULT_GUI_FONT) {
    if (gui == nullptr) gui = NewFont(ShellDlg(-11, 400), true);
    return gui;
  }
  return nullptr;
}

}  // namespace plat::gdi::detail

using namespace plat::gdi::detail;
using plat::gdi::Kind;

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) return nullptr;
  Guard g(Lock());
  return static_cast<HFONT>(NewFont(*lf, false));
}
