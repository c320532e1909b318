#pragma once

#include <string>

#include "Button.h"

// A push button that keeps the light look whatever the window's look: made with a frame it
// names the light appearance; made from an interface file it keeps what the file gives it. It
// draws as the standard button (the kit stores appearance names and draws one look). Main
// thread.
class ForcedAquaButton : public kit::Button {
public:
    static constexpr const char* lightAppearanceName = "Aqua";

    explicit ForcedAquaButton(kit::Rect frame);
    explicit ForcedAquaButton(kit::FromInterfaceFile);

    const std::string& appearanceName() const { return appearanceName_; }
    void setAppearanceName(std::string name) { appearanceName_ = std::move(name); }

private:
    std::string appearanceName_;
};
