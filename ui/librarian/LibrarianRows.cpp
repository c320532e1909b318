// The librarian panel's rows: making them and filling them per mode.
#include <memory>

#include "AppSpecificUtils.h"
#include "EngineInterfaceParamIDs.h"
#include "LibrarianViewController.h"
#include "PlatformUtils.h"
#include "SAMListViewItemView.h"

namespace {

using IDs = EngineInterfaceParamIDs;

const std::string* entry(const std::vector<std::string>& list, int64_t index) {
    return index >= 0 && size_t(index) < list.size() ? &list[size_t(index)] : nullptr;
}

void showSubLabel(SAMListViewItemView& item, const std::optional<std::string>& text) {
    item.shouldHideListItemSubLabel = !text;
    if (text) {
        item.itemSubLabel = *text;
        if (auto field = item.listItemSubLabel.lock()) field->setStringValue(*text);
    }
    item.updateSubLabelVisibility();
}

}  // namespace


int64_t LibrarianViewController::starsOfRatingText(const std::string& text) {
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > 5) return 0;
    }
    return value;
}

std::shared_ptr<SAMListViewItemView> LibrarianViewController::createListItem() {
    auto item = std::dynamic_pointer_cast<SAMListViewItemView>(PlatformUtils::loadViewFromNib("SAMListViewItemView"));
    if (item) item->listViewDelegate = std::static_pointer_cast<ListViewDelegate>(sharedSelf<LibrarianViewController>());
    return item;
}

void LibrarianViewController::configureListItem(SAMListViewItemView& item, int64_t index) {
    const bool deviceMode =
        currentMode == LibrarianMode::devicePreset || currentMode == LibrarianMode::impulseResponse;
    item.canEditTitle = deviceMode;

    // Each colour is applied at once through the row's current state.
    const auto colour = [&item](kit::Color& field, kit::Color value) {
        field = value;
        item.handleSlotStateChange(item.selectionState);
    };
    colour(item.unselectedBackgroundColor, itemBackgroundColorData.unselectedBackgroundColor);
    colour(item.unselectedTextColor, listItemTextColorData.unselectedTextColor);
    colour(item.activeSelectedBackgroundColor, itemBackgroundColorData.activeSelectedBackgroundColor);
    colour(item.activeSelectedTextColor, listItemTextColorData.activeSelectedTextColor);
    colour(item.editSelectedBackgroundColor, itemBackgroundColorData.editSelectedBackgroundColor);
    colour(item.editSelectedTextColor, listItemTextColorData.editSelectedTextColor);
    colour(item.activeItemIndicatorBackgroundColor, listItemActiveIndicatorColor);

    if (const std::string* name = entry(itemNames, index)) {
        std::string title = *name;
        std::optional<std::string> subLabel;
        bool showStars = false;
        switch (currentMode) {
        case LibrarianMode::devicePreset:
            title = AppSpecificUtils::presetLocationName(index) + " " + *name;
            break;
        case LibrarianMode::impulseResponse:
            title = " " + *name;
            break;
        case LibrarianMode::userCloudPreset:
            break;
        case LibrarianMode::cloudSearchPreset:
            subLabel = entry(itemAuthors, index) ? *entry(itemAuthors, index) : std::string();
            showStars = true;
            break;
        }
        item.itemLabel = title;
        if (item.listItemLabel) item.listItemLabel->setStringValue(title);
        item.itemRawLabelValue = *name;
        showSubLabel(item, subLabel);
        item.shouldHideItemRatingView = !showStars;
        item.updateLabelRoom();
        if (const auto stars = item.itemRatingView.lock()) {
            stars->setHidden(!showStars);
            if (showStars) {
                const std::string* user = entry(itemUserRatings, index);
                const std::string* community = entry(itemCommunityRatings, index);
                const int64_t userStars = user ? starsOfRatingText(*user) : 0;
                const int64_t communityStars = community ? starsOfRatingText(*community) : 0;
                if (userStars >= 1) {
                    stars->setUserRatingModeWithValue(userStars);
                } else if (communityStars >= 1) {
                    stars->setCommunityRatingModeWithValue(communityStars);
                } else {
                    stars->setNoRatingMode();
                }
                stars->presetSource = PresetSource::cloudSearch;
                if (const std::string* id = entry(itemPresetIDs, index)) stars->presetID = *id;
            }
        }
    }

    // Renames of impulse responses carry the generic index and name keys.
    item.titleGroupID = IDs::deviceCommand();
    if (currentMode == LibrarianMode::impulseResponse) {
        item.titleParamID = IDs::setDeviceImpulseResponseNameAtIndex();
        item.titleIndexDictKey = IDs::itemIndex();
        item.titleNameDictKey = IDs::itemName();
    } else {
        item.titleParamID = IDs::setDevicePresetNameAtIndex();
        item.titleIndexDictKey = IDs::setDevicePresetNameAtIndex_IndexKey();
        item.titleNameDictKey = IDs::setDevicePresetNameAtIndex_NameKey();
    }

    // A row filled while its title is edited abandons the edit; nothing is sent, not even when
    // the window then ends the field's session (the typed name would reach whatever preset now
    // holds the row's index).
    if (item.isInTitleEditMode) item.abandonTitleEdit();
}
