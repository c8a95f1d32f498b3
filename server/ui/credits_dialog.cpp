/*
 * Shows a local HTML page in a dialog. The constructor finds the view and admits its navigations,
 * and OnInitDialog turns the stored path into a file URL and loads it.
 */
#include "server/ui/about_dialog.h"

#include <utility>

#include "common/app/path_utils.h"
#include "common/ui/rich/vrn_html.h"

namespace q7::ui {
namespace {

constexpr int kTextCaption = 12226;

// The page and every link followed in it stay in the dialog.
class CAllowNavigation final : public vrn::CEventHandlerT<CVrnHTML::CNavigateArgs> {
 public:
  void Invoke(CVrnHTML::CNavigateArgs* args) override { args->Cancel = false; }
  vrn::CEventHandlerT<CVrnHTML::CNavigateArgs>* Clone() const override { return new CAllowNavigation(); }
  // The handler has no state, so two of them count as equal.
  bool Equals(const vrn::CEventHandlerT<CVrnHTML::CNavigateArgs>* other) const override {
    return dynamic_cast<const CAllowNavigation*>(other) != nullptr;
  }
};

}  // namespace

CCreditsDialog::CCreditsDialog(std::wstring path)
    : CVrnLayoutDialog<CVrnCloseDialog>(L"Q7_CREDITS_DLG.UI"), m_path(std::move(path)) {
  detail::SetFileDialogProperties(*this, "CreditsDialog", kTextCaption);
  // Added before OnInitDialog starts the first load, which already asks this handler.
  if (GetControl("CreditsHTML", m_view)) m_view->OnBeforeNavigate.Add(new CAllowNavigation());
}

CCreditsDialog::~CCreditsDialog() = default;

bool CCreditsDialog::OnInitDialog() {
  CVrnLayoutDialog<CVrnCloseDialog>::OnInitDialog();
  std::wstring url;
  // With an empty path, or one that gives no URL, the dialog still opens, without a page.
  if (m_view && !m_path.empty() && GetFileUrl(m_path, url)) m_view->Navigate(url);
  if (CVrnButton* close = GetCloseButton()) close->SetFocus();
  return true;
}

}  // namespace q7::ui
