#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ImageView.h"
#include "LayoutConstraint.h"
#include "PresetSource.h"
#include "View.h"

namespace zq::dispatch {
class DispatchQueue;
}

// Zero to five stars for one preset, in the user's own rating or (for cloud-search presets) the
// community's, with one button per star. A press on a cloud-search preset rates or unrates it on
// the cloud service and changes the display at once; a press on any other preset writes the
// current preset's rating and changes the display when the engine has answered. Each exchange
// runs on `exchangeQueue` and applies its display change on the main queue. Loaded from the nib
// "PresetRatingView"; main thread.
class PresetRatingView : public kit::View {
public:
    PresetRatingView();
    explicit PresetRatingView(kit::FromInterfaceFile);

    std::weak_ptr<kit::ImageView> star1ImageView;
    std::weak_ptr<kit::ImageView> star2ImageView;
    std::weak_ptr<kit::ImageView> star3ImageView;
    std::weak_ptr<kit::ImageView> star4ImageView;
    std::weak_ptr<kit::ImageView> star5ImageView;
    std::weak_ptr<kit::LayoutConstraint> starWidthConstriant;
    std::weak_ptr<kit::LayoutConstraint> starHeightConstraint;
    std::string presetID = "0";
    PresetSource presetSource = PresetSource::device;
    bool isInUserRatingMode = false;
    int64_t currentRating = -1;
    // Where the engine exchanges of presses run (the process-wide background queue by default).
    zq::dispatch::DispatchQueue* exchangeQueue;

    void setNoRatingMode();
    void setUserRatingModeWithValue(int64_t value);
    void setCommunityRatingModeWithValue(int64_t value);
    void processButtonPressAtIndex(int64_t index);

    // "button1Pressed:" to "button5Pressed:".
    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    std::array<std::shared_ptr<kit::ImageView>, 5> stars() const;
    void showStars(int64_t count, const char* imageName);
    bool setRatingMode(int64_t value, bool userMode, const char* method);
    // Shows the community rating read after an unrating.
    void showCommunityRatingAfterUnrating(int64_t rating);
};
