// A panel of named value rows under a large caption: general rows, then a "Metrics" and an "Advanced"
// section, each headed by a grey bar with a "Reset" button, and below them a page area in which a derived
// view shows one subordinate panel at a time. It knows nothing of what the rows mean: it makes them with
// placeholder names and lays them out once its window exists; a derived view names them, fills their
// values and gives the two "Reset" buttons their effect. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"

namespace q7 {

// One row: a bold, right-aligned name label 125 wide and a left-aligned value label that takes the rest.
class CDetail : public CVrnWindowlessPanel {
 public:
  CDetail(const std::wstring& name, const std::wstring& value);
  ~CDetail() override;

  CVrnStatic* name = nullptr;   // child of the row
  CVrnStatic* value = nullptr;  // child of the row
  bool compactPath = false;     // the owner shortens the value as a path before showing it
};

class CDetailsView : public CVrnPanel {
 public:
  static constexpr int kIconId = 1018;
  static constexpr int kNameWidth = 125;
  static constexpr COLORREF kHeaderColor = RGB(132, 132, 132);

  CDetailsView(unsigned general, unsigned metrics, unsigned advanced);
  ~CDetailsView() override;

  void GetTypeName(std::string& name) override { name = "CDetailsView"; }
  // The container's own work, then the rows go into the rows container.
  void OnCreated() override;

  // The "Reset" buttons' effect; nothing here.
  virtual void ResetMetrics() {}
  virtual void ResetAdvanced() {}

  // Shows or hides the rows container; lays the view out again only when that changes something.
  void ShowDetails(bool show);

  CVrnStatic* GetCaption() const { return m_caption; }
  CVrnSwitchPanel* GetPages() const { return m_pages; }
  CVrnWindowlessPanel* GetRowsContainer() const { return m_rows; }
  const std::vector<std::shared_ptr<CDetail>>& GetGeneralRows() const { return m_generalRows; }
  const std::vector<std::shared_ptr<CDetail>>& GetMetricsRows() const { return m_metricsRows; }
  const std::vector<std::shared_ptr<CDetail>>& GetAdvancedRows() const { return m_advancedRows; }
  CVrnButton* GetMetricsReset() const { return m_metricsReset; }
  CVrnButton* GetAdvancedReset() const { return m_advancedReset; }
  // How many times ShowDetails laid the view out again.
  int GetShowRelayouts() const { return m_showRelayouts; }

 protected:
  void CreateControls(unsigned general, unsigned metrics, unsigned advanced);
  // Takes the rows out, deletes the headers of a previous build and adds rows and headers in row order.
  void BuildRows();

  CVrnStatic* m_caption = nullptr;
  std::vector<std::shared_ptr<CDetail>> m_generalRows;
  std::vector<std::shared_ptr<CDetail>> m_metricsRows;
  std::vector<std::shared_ptr<CDetail>> m_advancedRows;
  CVrnSwitchPanel* m_pages = nullptr;
  CVrnWindowlessPanel* m_rows = nullptr;
  CVrnHorizontalRule* m_rule = nullptr;
  CVrnButton* m_metricsReset = nullptr;
  CVrnButton* m_advancedReset = nullptr;

 private:
  CVrnWindowlessPanel* MakeHeader(const wchar_t* text, int row, void (CDetailsView::*reset)(CWin32Args*),
                                  CVrnButton*& button);
  void OnMetricsReset(CWin32Args*) { ResetMetrics(); }
  void OnAdvancedReset(CWin32Args*) { ResetAdvanced(); }
  void ReleaseRows();

  std::vector<CVrnWindowlessPanel*> m_headers;  // owned; not children of the rows container outside a build
  int m_showRelayouts = 0;
};

}  // namespace q7
