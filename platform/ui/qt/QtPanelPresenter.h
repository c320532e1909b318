#pragma once

#include "Panel.h"

namespace kit::qt {

// Open and save panels as Qt's own (never the desktop's) file dialogs, so they behave alike
// everywhere and tests can drive them. Main thread.
class QtPanelPresenter final : public PanelPresenter {
public:
    PanelAnswer runModal(const PanelSpec& spec) override;
};

}  // namespace kit::qt
