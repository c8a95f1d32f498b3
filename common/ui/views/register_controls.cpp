/*
 * Binds description names to creator objects, each for the window class of the same name. The
 * factory it is given receives every object as a unique_ptr and so owns it. The unit controls come
 * from RegisterUnitControls, so one call here adds those too.
 */
#include "common/ui/views/register_controls.h"

#include <memory>

#include "common/ui/views/explorer_tree.h"
#include "common/ui/views/list_view.h"
#include "common/ui/views/register_units.h"
#include "common/ui/views/property_grid.h"
#include "common/ui/views/tree.h"
#include "common/ui/views/tree_list_view.h"

namespace vrn::ui::views {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnTree", std::make_unique<CVrnWindowFactoryImpl<CVrnTree>>());
  factory.Register("CVrnListView", std::make_unique<CVrnWindowFactoryImpl<CVrnListView>>());
  factory.Register("CVrnTreeListViewEx", std::make_unique<CVrnWindowFactoryImpl<CVrnTreeListViewEx>>());
  factory.Register("CVrnExplorerTree", std::make_unique<CVrnWindowFactoryImpl<CVrnExplorerTree>>());
  RegisterUnitControls(factory);
  factory.Register("CVrnPropertyGrid", std::make_unique<CVrnWindowFactoryImpl<CVrnPropertyGrid>>());
}
}  // namespace vrn::ui::views
