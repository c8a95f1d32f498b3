/*
 * Keeps one printer choice, made of driver settings and names, and works out page geometry from
 * the capabilities reported for it. The default printer is looked up on the first call that needs
 * it, and a dialog ended with Print or Apply replaces the choice. Orientation is also kept apart
 * from the settings, so it can be set before a printer is known.
 */
#include "common/app/printer.h"

#include <algorithm>

namespace vrn::print {

namespace {
class CNoPrintSystem final : public IPrintSystem {
 public:
  bool GetDefaultPrinter(DevMode&, DevNames&) override { return false; }
  // An empty result carries the outcome Failed, so the service's dialog call returns false.
  DialogResult ShowPrintDialog(const DialogRequest&) override { return {}; }
  std::optional<DeviceCaps> GetDeviceCaps(const DevNames&, const DevMode&) override { return std::nullopt; }
  void DeleteDC(HDC) override {}
};
}  // namespace

std::shared_ptr<IPrintSystem> NoPrintSystem() { return std::make_shared<CNoPrintSystem>(); }

}  // namespace vrn::print

using namespace vrn::print;

namespace {
// The page in device units, its origin at the top-left corner of the printable area.
RECT PaperOf(const DeviceCaps& c) {
  // A 5100 by 6600 page with offsets 100 and 150 gives {-100, -150, 5000, 6450}.
  return {-c.physicalOffsetX, -c.physicalOffsetY, c.physicalWidth - c.physicalOffsetX,
          c.physicalHeight - c.physicalOffsetY};
}
}  // namespace

// A null system is replaced, so the other methods use m_system without checking it.
CVrnPrinter::CVrnPrinter(std::shared_ptr<IPrintSystem> system)
    : m_system(system ? std::move(system) : NoPrintSystem()) {}

void CVrnPrinter::EnsureDefaultPrinter() {
  if (m_initialised) return;
  if (!m_devMode && !m_devNames) {
    DevMode mode;
    DevNames names;
    if (m_system->GetDefaultPrinter(mode, names)) {
      // The orientation held so far overrides the one the default printer reports.
      mode.orientation = m_orientation;
      m_devMode = std::make_unique<DevMode>(std::move(mode));
      m_devNames = std::make_unique<DevNames>(std::move(names));
    }
  }
  // Asked at most once, whatever the answer.
  m_initialised = true;
}

bool CVrnPrinter::ShowPrintDialog(HWND owner, HDC* dc, DWORD flags) {
  EnsureDefaultPrinter();
  if (dc) *dc = nullptr;
  DialogRequest request;
  request.owner = owner;
  // These pointers lend the current choice, which stays in place until the dialog has returned.
  request.devMode = m_devMode.get();
  request.devNames = m_devNames.get();
  request.flags = flags;
  DialogResult result = m_system->ShowPrintDialog(request);
  if (result.outcome == DialogOutcome::Failed) {
    if (result.dc) m_system->DeleteDC(result.dc);
    return false;
  }
  bool print = result.outcome == DialogOutcome::Print;
  // Apply keeps the new choice but still returns false, since nothing is to be printed.
  if (print || result.outcome == DialogOutcome::Apply) {
    m_devMode = std::make_unique<DevMode>(std::move(result.devMode));
    m_devNames = std::make_unique<DevNames>(std::move(result.devNames));
    m_orientation = m_devMode->orientation;
  }
  // The caller gets the context only for Print and with somewhere to put it; otherwise it is
  // deleted here, or it would leak.
  if (result.dc) {
    if (print && dc)
      *dc = result.dc;
    else
      m_system->DeleteDC(result.dc);
  }
  return print;
}

DevNames* CVrnPrinter::GetDevNames() {
  EnsureDefaultPrinter();
  return m_devNames.get();
}

DevMode* CVrnPrinter::GetDevMode() {
  EnsureDefaultPrinter();
  return m_devMode.get();
}

void CVrnPrinter::SetOrientation(std::int32_t orientation) {
  m_orientation = orientation;
  if (m_initialised && m_devMode) m_devMode->orientation = orientation;
}

std::int32_t CVrnPrinter::GetOrientation() {
  // GetDevMode hands out a pointer that can be written through, so the settings are read back
  // first.
  if (m_initialised && m_devMode) m_orientation = m_devMode->orientation;
  return m_orientation;
}

std::optional<DeviceCaps> CVrnPrinter::Caps() {
  EnsureDefaultPrinter();
  if (!m_devMode || !m_devNames) return std::nullopt;
  return m_system->GetDeviceCaps(*m_devNames, *m_devMode);
}

bool CVrnPrinter::GetPrintableRect(RECT* rect) {
  if (rect) *rect = {};
  auto caps = Caps();
  if (!caps) return false;
  if (rect) *rect = {0, 0, caps->horzRes, caps->vertRes};
  return true;
}

bool CVrnPrinter::GetPaperRect(RECT* rect) {
  if (rect) *rect = {};
  auto caps = Caps();
  if (!caps) return false;
  if (rect) *rect = PaperOf(*caps);
  return true;
}

bool CVrnPrinter::GetMarginRect(RECT* rect) {
  if (rect) *rect = {};
  auto caps = Caps();
  if (!caps) return false;
  // 0.4 inch wherever the printable area allows it.
  const auto dx = static_cast<LONG>(0.4f * static_cast<float>(caps->logPixelsX));
  const auto dy = static_cast<LONG>(0.4f * static_cast<float>(caps->logPixelsY));
  // At 600 dots per inch the margin is 240, so a paper left of -100 gives 140, while -300 would
  // give -60 and is raised to 0.
  const RECT paper = PaperOf(*caps);
  if (rect)
    *rect = {std::max<LONG>(paper.left + dx, 0), std::max<LONG>(paper.top + dy, 0),
             std::min<LONG>(paper.right - dx, caps->horzRes), std::min<LONG>(paper.bottom - dy, caps->vertRes)};
  return true;
}

bool CVrnPrinter::GetResolution(SIZE* dpi) {
  if (dpi) *dpi = {};
  auto caps = Caps();
  if (!caps) return false;
  if (dpi) *dpi = {caps->logPixelsX, caps->logPixelsY};
  return true;
}
