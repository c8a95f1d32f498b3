/*
 * Fills a control factory with one entry per control class, each pairing a name with a factory
 * object for that class. The number and date fields come from RegisterNumericControls, called part
 * way through, so a single call to RegisterControls covers both sets. The function keeps no state
 * of its own: everything it makes is handed to the factory it is given.
 */
#include "common/ui/controls/register_controls.h"

#include <memory>

#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/color_button.h"
#include "common/ui/controls/combo_box.h"
#include "common/ui/controls/command_buttons.h"
#include "common/ui/controls/font_select.h"
#include "common/ui/controls/group_box.h"
#include "common/ui/controls/hyperlink.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/list_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/progress_bar.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/register_numeric.h"
#include "common/ui/controls/splitter.h"
#include "common/ui/controls/static_path_edit.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"

namespace vrn::ui::controls {
// The factory is borrowed for the length of the call, while each entry object is passed as a
// temporary unique_ptr, so nothing here has to free it. No name occurs twice, in this list or in
// the numeric one, so the order of the lines settles no conflict between them.
void RegisterControls(IVrnCtrlFactory& factory) {
  // The pattern for a new control: include its header, then add a line with the name and the
  // class. The compiler checks only the class; a misspelt string still builds and registers the
  // control under the wrong name. In this list the string and the class name are the same, which
  // makes a slip easy to spot.
  factory.Register("CVrnPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnPanel>>());
  factory.Register("CVrnWindowlessPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnWindowlessPanel>>());
  factory.Register("CVrnListBox", std::make_unique<CVrnWindowFactoryImpl<CVrnListBox>>());
  factory.Register("CVrnSwitchPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnSwitchPanel>>());
  factory.Register("CVrnTabPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnTabPanel>>());
  factory.Register("CVrnInfoPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnInfoPanel>>());
  factory.Register("CVrnButton", std::make_unique<CVrnWindowFactoryImpl<CVrnButton>>());
  factory.Register("CVrnCheckBox", std::make_unique<CVrnWindowFactoryImpl<CVrnCheckBox>>());
  factory.Register("CVrnRadioButton", std::make_unique<CVrnWindowFactoryImpl<CVrnRadioButton>>());
  factory.Register("CVrnStatic", std::make_unique<CVrnWindowFactoryImpl<CVrnStatic>>());
  factory.Register("CVrnHorizontalRule", std::make_unique<CVrnWindowFactoryImpl<CVrnHorizontalRule>>());
  factory.Register("CVrnVerticalRule", std::make_unique<CVrnWindowFactoryImpl<CVrnVerticalRule>>());
  factory.Register("CVrnGroupBox", std::make_unique<CVrnWindowFactoryImpl<CVrnGroupBox>>());
  factory.Register("CVrnCheckedGroupBox", std::make_unique<CVrnWindowFactoryImpl<CVrnCheckedGroupBox>>());
  factory.Register("CVrnEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnEdit>>());
  factory.Register("CVrnStaticEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnStaticEdit>>());
  factory.Register("CVrnPathEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnPathEdit>>());
  factory.Register("CVrnRichEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnRichEdit>>());
  factory.Register("CVrnVSplitterPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnVSplitterPanel>>());
  factory.Register("CVrnHSplitterPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnHSplitterPanel>>());
  factory.Register("CVrnProgressBar", std::make_unique<CVrnWindowFactoryImpl<CVrnProgressBar>>());
  // Kept in a function of its own, so the headers of those fields are included there and not here.
  // Dropping this call would leave their names out of the factory while everything still compiles.
  RegisterNumericControls(factory);
  factory.Register("CVrnFontSelect", std::make_unique<CVrnWindowFactoryImpl<CVrnFontSelect>>());
  factory.Register("CVrnHyperLink", std::make_unique<CVrnWindowFactoryImpl<CVrnHyperLink>>());
  factory.Register("CVrnComboBox", std::make_unique<CVrnWindowFactoryImpl<CVrnComboBox>>());
  factory.Register("CVrnBitmapButton", std::make_unique<CVrnWindowFactoryImpl<CVrnBitmapButton>>());
  factory.Register("CVrnComboBoxOwnerDrawn", std::make_unique<CVrnWindowFactoryImpl<CVrnComboBoxOwnerDrawn>>());
  factory.Register("CVrnCommandButton", std::make_unique<CVrnWindowFactoryImpl<CVrnCommandButton>>());
  factory.Register("CVrnSplitButton", std::make_unique<CVrnWindowFactoryImpl<CVrnSplitButton>>());
  factory.Register("CVrnColorButton", std::make_unique<CVrnWindowFactoryImpl<CVrnColorButton>>());
  factory.Register("CVrnColorSwatch", std::make_unique<CVrnWindowFactoryImpl<CVrnColorSwatch>>());
}
}  // namespace vrn::ui::controls
