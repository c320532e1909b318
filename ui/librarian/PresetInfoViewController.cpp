/*
 * Keeps a panel of text fields, drop-downs and a star rating in step with engine values through
 * one indexed table. An entry's index in paramDefinitions() also serves as field tag, as selector
 * of the send flag and as argument of showValue, so the table, the constants and the two tag
 * switches must agree. Typed text leaves through sendTextFieldValueToEngine; engine values arrive
 * through set or a full refresh and reach the fields in main-queue blocks. The drop-downs stay
 * outside the table: viewDidLoad hands each its own parameter ID. updateRatingView reads the
 * rating afresh each time it runs.
 */
#include "PresetInfoViewController.h"

#include <cstdio>
#include <utility>

#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "EngineInterfaceParamIDs.h"
#include "LayoutConstraint.h"
#include "MainQueue.h"
#include "Kit.h"
#include "ParamValueServer.h"
#include "PlatformUtils.h"
#include "PresetNameFieldFormatter.h"
#include "Window.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Entries of paramDefinitions(): 0 to 5 are the typed fields (their tags), 6 and 7 the labels.
constexpr std::size_t kTextFieldCount = 6;
// Entries below this count are read as strings in a full refresh; the two after them are signals
// whose arrival matters, not their value.
constexpr std::size_t kShownValueCount = 8;
// showValue tells the two labels apart by this index alone and takes the other one for the posted
// date.
constexpr std::size_t kAuthorEntry = 6;
// Both signal indexes are positions in paramDefinitions(); inserting an entry before them means
// moving these constants too.
constexpr std::size_t kRatingChangedEntry = 8;
constexpr std::size_t kPresetChangedEntry = 9;

// The text goes in as an argument, not as the format, so a percent sign in a parameter ID or value
// prints as it is. The flush brings the line out at once even when stdout is buffered.
void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// A category: where its drop-down goes, which editor property keeps it and what it offers.
struct Category {
    // Pointers to members let one loop in viewDidLoad read each container and fill each editor
    // property of the panel.
    std::shared_ptr<kit::View> PresetInfoViewController::*container;
    std::shared_ptr<CustomizableDropDownView> PresetInfoViewController::*editor;
    std::string paramID;
    // A reference is enough because the option lists are function-local statics that outlive the
    // table built in viewDidLoad.
    const std::vector<std::string>& options;
};

}  // namespace

// Both constructors draw a new ID, so each panel has its own, and uuid() returns the same one for
// the panel's whole life.
PresetInfoViewController::PresetInfoViewController() : uuid_(makeContainerUUID()) {}

PresetInfoViewController::PresetInfoViewController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker), uuid_(makeContainerUUID()) {}

// The order is a contract: entries 0 to 5 match the cases of textFieldWithTag and sendFlagWithTag,
// and set singles out 1, 7, 8 and 9 by number. The list is built on the first call, and the
// language runs that initialisation once even if the engine's thread and the main thread arrive
// together.
const std::vector<ParamValueContainerDelegate::ParamDef>& PresetInfoViewController::paramDefinitions() {
    static const std::vector<ParamDef> definitions = {
        {IDs::meta(), IDs::currentPresetName()},
        {IDs::meta(), IDs::currentPresetLabel()},
        {IDs::meta(), IDs::currentPresetSong()},
        {IDs::meta(), IDs::currentPresetBand()},
        {IDs::meta(), IDs::currentPresetGuitarist()},
        {IDs::meta(), IDs::currentPresetNotes()},
        {IDs::meta(), IDs::currentPresetAuthor()},
        {IDs::meta(), IDs::currentPresetPostedDate()},
        {IDs::cloud(), IDs::cloudSearchPresetRatingChanged()},
        {IDs::systemState(), IDs::presetDidChange()},
    };
    return definitions;
}

// Serves both the style and the sub-style drop-down, so a change here alters both menus.
const std::vector<std::string>& PresetInfoViewController::styleOptions() {
    static const std::vector<std::string> options = {
        "Blues", "Country", "Alternative", "Rock", "Metal / Shred", "Electronic",
        "Jazz",  "Pop",     "R&B",         "Christian & Gospel",     "Reggae", "Other"};
    return options;
}

const std::vector<std::string>& PresetInfoViewController::presetTypeOptions() {
    static const std::vector<std::string> options = {"Rhythm", "Lead", "Verse", "Chorus", "Bridge", "Other"};
    return options;
}

const std::vector<std::string>& PresetInfoViewController::instrumentOptions() {
    static const std::vector<std::string> options = {"Electric Guitar", "Acoustic Guitar", "Bass Guitar",
                                                     "Vocal / Microphone", "Miscellaneous"};
    return options;
}

const std::vector<std::string>& PresetInfoViewController::pickupTypeOptions() {
    static const std::vector<std::string> options = {"Humbucker Guitar", "Single Coil Guitar", "Piezo-Acoustic Guitar",
                                                     "Passive Bass",     "Active Bass",        "Other"};
    return options;
}

const std::vector<std::string>& PresetInfoViewController::pickupPositionOptions() {
    static const std::vector<std::string> options = {"Bridge",      "Middle",      "Neck",
                                                     "Bridge-Middle", "Middle-Neck", "Bridge-Neck",
                                                     "Bridge-Middle-Neck", "Other"};
    return options;
}

// A builder set by the scene replaces the base class's loading altogether; it must be in place
// before the view is first loaded.
void PresetInfoViewController::loadView() {
    if (viewBuilder) {
        viewBuilder(*this);
    } else {
        kit::ViewController::loadView();
    }
}

// The order counts: registration comes last, so that fields, formatters, editors and rating view
// exist before engine values are asked for. It needs sharedSelf, so the panel must already be
// owned by a shared_ptr.
void PresetInfoViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    for (int64_t tag = 0; tag < static_cast<int64_t>(kTextFieldCount); ++tag) {
        const auto field = textFieldWithTag(tag);
        // An unconnected outlet is skipped, and the remaining fields still get their delegate and
        // tag.
        if (!field) continue;
        field->setDelegate(weakSelf<PresetInfoViewController>());
        // The delegate callbacks know a field only by its tag, so it is set here to match the
        // table whatever value the field came with.
        field->setTag(tag);
    }
    // Only these two fields get the name rule; sendTextFieldValueToEngine later recognises them by
    // this formatter.
    for (const auto& field : {presetNameTextField, presetLabelTextField}) {
        if (field) field->setFormatter(std::make_shared<PresetNameFieldFormatter>());
    }

    const Category categories[] = {
        {&PresetInfoViewController::styleContainerView, &PresetInfoViewController::styleEditor,
         IDs::currentPresetStyle(), styleOptions()},
        {&PresetInfoViewController::subStyleContainerView, &PresetInfoViewController::subStyleEditor,
         IDs::currentPresetSubStyle(), styleOptions()},
        {&PresetInfoViewController::typeContainerView, &PresetInfoViewController::typeEditor,
         IDs::currentPresetPresetType(), presetTypeOptions()},
        {&PresetInfoViewController::instrumentContainerView, &PresetInfoViewController::instrumentEditor,
         IDs::currentPresetInstument(), instrumentOptions()},
        {&PresetInfoViewController::pickupContainerView, &PresetInfoViewController::pickupEditor,
         IDs::currentPresetPickupType(), pickupTypeOptions()},
        {&PresetInfoViewController::positionContainerView, &PresetInfoViewController::positionEditor,
         IDs::currentPresetPickupPosition(), pickupPositionOptions()},
    };
    for (const auto& category : categories) {
        auto editor = createCustomizableDropDownView();
        // The property is assigned before the check, so it is null after a failed load, while an
        // editor without a container is kept but neither placed nor configured.
        this->*category.editor = editor;
        const auto& container = this->*category.container;
        if (!editor || !container) continue;
        AutoLayoutUtils::addSubview(editor, container);
        editor->configure(category.options, IDs::meta(), category.paramID, false, true);
    }

    // The assignment inside the condition keeps the rating view even when there is no container to
    // put it in.
    if ((presetRatingView = createPresetRatingView()) && ratingContainerView) {
        using Attr = kit::LayoutAttribute;
        const auto& rating = presetRatingView;
        const auto& container = ratingContainerView;
        AutoLayoutUtils::adopt(container, rating);
        // The rating view takes half the container's width and its full height, against the left
        // edge: in a container 200 wide and 40 high it is 100 by 40.
        container->addConstraints({kit::LayoutConstraint::make(rating, Attr::width, container, Attr::width, 0.5, 0),
                                   kit::LayoutConstraint::make(rating, Attr::height, container, Attr::height, 1, 0),
                                   kit::LayoutConstraint::make(rating, Attr::left, container, Attr::left, 1, 0),
                                   kit::LayoutConstraint::make(rating, Attr::centerY, container, Attr::centerY, 1, 0)});
    }

    ParamValueServer::sharedInstance()->registerContainer(sharedSelf<PresetInfoViewController>());
}

std::shared_ptr<CustomizableDropDownView> PresetInfoViewController::createCustomizableDropDownView() {
    // The cast turns a view of another class into null, so a failed load and a wrong root class
    // end in the same printed line and the same null result.
    auto view = std::dynamic_pointer_cast<CustomizableDropDownView>(
        PlatformUtils::loadViewFromNib("CustomizableDropDownView"));
    if (!view) {
        printLine("!!!PresetInfoViewController.createCustomizableDropDownView: failed to create "
                  "CustomizableDropDownView. Check XIB!!!");
    }
    return view;
}

std::shared_ptr<PresetRatingView> PresetInfoViewController::createPresetRatingView() {
    auto view = std::dynamic_pointer_cast<PresetRatingView>(PlatformUtils::loadViewFromNib("PresetRatingView"));
    if (!view) {
        printLine("!!!PresetInfoViewController.createPresetRatingView: failed to create PresetRatingView. Check XIB!!!");
    }
    return view;
}

// ---- fields ----

std::shared_ptr<kit::TextField> PresetInfoViewController::textFieldWithTag(int64_t tag) const {
    switch (tag) {
    case 0: return presetNameTextField;
    case 1: return presetLabelTextField;
    case 2: return songNameTextField;
    case 3: return bandNameTextField;
    case 4: return guitaristNameTextField;
    case 5: return notesTextField;
    default: return nullptr;
    }
}

// Returns a pointer so that callers can both test and lower the flag; null means that the tag
// belongs to no typed field. showValue dereferences the result unchecked, which holds as long as
// the cases cover every index below kTextFieldCount.
bool* PresetInfoViewController::sendFlagWithTag(int64_t tag) {
    switch (tag) {
    case 0: return &shouldSendPresetNameToEngine;
    case 1: return &shouldSendPresetLabelToEngine;
    case 2: return &shouldSendSongNameToEngine;
    case 3: return &shouldSendBandNameToEngine;
    case 4: return &shouldSendGuitaristNameToEngine;
    case 5: return &shouldSendNotesToEngine;
    default: return nullptr;
    }
}

void PresetInfoViewController::controlTextDidBeginEditing(kit::TextField& field) {
    if (bool* flag = sendFlagWithTag(field.tag())) *flag = true;
}

void PresetInfoViewController::controlTextDidEndEditing(kit::TextField& field) { sendTextFieldValueToEngine(field.tag()); }

bool PresetInfoViewController::control(kit::TextField& field, std::string_view doCommandBySelector) {
    if (doCommandBySelector != "insertNewline:") return false;
    // The send comes before the focus is given up. If losing focus ends the edit,
    // controlTextDidEndEditing calls the same method again, finds the flag already lowered and
    // sends nothing.
    sendTextFieldValueToEngine(field.tag());
    if (kit::Window* window = field.window()) window->makeFirstResponder(nullptr);
    return false;
}

void PresetInfoViewController::sendTextFieldValueToEngine(int64_t tag) {
    bool* flag = sendFlagWithTag(tag);
    if (!flag) return;
    // Reading and lowering the flag in one step is what limits an edit to one send. It is lowered
    // even if a later check stops the send, so the text goes out only after another edit begins.
    const bool send = std::exchange(*flag, false);
    const auto field = textFieldWithTag(tag);
    if (!send || !field) return;
    const auto& entry = paramDefinitions()[static_cast<std::size_t>(tag)];
    // The cast gives null for fields without the name formatter, such as song or notes, and their
    // text is sent unchecked. A name or label that breaks the rule is not sent.
    const auto names = std::dynamic_pointer_cast<PresetNameFieldFormatter>(field->formatter());
    if (names && !names->isAcceptableName(field->stringValue())) return;
    if (const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate()) {
        setter->setStringValue(field->stringValue(), entry.groupID, entry.paramID, false);
    }
}

// Callers pass indexes below kShownValueCount only. For a typed field the send flag drops along
// with the new text, so a value that came from the engine is not sent back when the edit ends; the
// same step gives up an edit in progress.
void PresetInfoViewController::showValue(std::size_t index, const std::string& text) {
    if (index < kTextFieldCount) {
        const auto tag = static_cast<int64_t>(index);
        if (const auto field = textFieldWithTag(tag)) field->setStringValue(text);
        *sendFlagWithTag(tag) = false;
        return;
    }
    const auto& label = index == kAuthorEntry ? authorLabel : postedDateLabel;
    if (label) label->setStringValue(text);
}

// ---- engine values ----

void PresetInfoViewController::updateValuesFromEngine() {
    // The weak capture lets the panel go away while the block waits; the block then does nothing.
    kit::mainQueue().async([weak = weakSelf<PresetInfoViewController>()] {
        if (const auto panel = weak.lock()) panel->refreshFromEngine();
    });
}

void PresetInfoViewController::refreshFromEngine() {
    if (const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate()) {
        const auto& definitions = paramDefinitions();
        for (std::size_t index = 0; index < kShownValueCount; ++index) {
            auto text = getter->getStringValueForGroupID(definitions[index].groupID, definitions[index].paramID);
            // A value the engine cannot give leaves the field or label showing what it had.
            if (!text) continue;
            // Each text is shown in a later main-queue block, so the rating below is updated
            // before any of the texts read here appear.
            kit::mainQueue().async([weak = weakSelf<PresetInfoViewController>(), index, text = std::move(*text)] {
                if (const auto panel = weak.lock()) panel->showValue(index, text);
            });
        }
    }
    updateRatingView();
}

int64_t PresetInfoViewController::set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                                      bool) {
    // Both IDs must match. When no entry does, the search stops at definitions.size(), an index
    // that none of the branches below accepts.
    const auto& definitions = paramDefinitions();
    std::size_t entry = 0;
    while (entry < definitions.size() &&
           (definitions[entry].paramID != paramID || definitions[entry].groupID != groupID)) {
        ++entry;
    }
    const auto weak = weakSelf<PresetInfoViewController>();
    // The label and the posted date change only with a full refresh.
    const bool shownHere = entry < kShownValueCount && entry != 1 && entry != 7;
    if (shownHere) {
        const auto* text = std::get_if<StringParamValue>(&value);
        // The text is copied into the block because value is only a reference for the duration of
        // this call. The status returned below is settled before the block runs, so a value of
        // another type also counts as handled and is reported later by the printed line.
        kit::mainQueue().async([weak, entry, paramID, text = text ? std::optional<std::string>(text->value) : std::nullopt] {
            const auto panel = weak.lock();
            if (!panel) return;
            if (!text) {
                printLine("!!!PresetInfoViewController.set: received value type for paramID " + paramID +
                          " is not expected type String!!!");
                return;
            }
            panel->showValue(entry, *text);
        });
        return ParamValueStatus::handled;
    }
    if (entry == kRatingChangedEntry) {
        kit::mainQueue().async([weak] {
            if (const auto panel = weak.lock()) panel->updateRatingView();
        });
        return ParamValueStatus::handled;
    }
    if (entry == kPresetChangedEntry) {
        updateValuesFromEngine();
        return ParamValueStatus::handled;
    }
    // Besides unknown pairs, the label and the posted date end here: they are registered, yet a
    // single push of either is declined.
    return ParamValueStatus::noParam;
}

// ---- rating ----

int64_t PresetInfoViewController::readRating(const std::string& groupID, const std::string& paramID,
                                             const char* method) {
    // Shared by the community and the user lookup; method only names the caller in the printed
    // line. The result -1 stays distinct from 0, a valid answer meaning unrated, though
    // updateRatingView treats both alike.
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    if (!getter) {
        printLine(std::string("!!!PresetInfoViewController.") + method + ": no engine to read the rating from!!!");
        return -1;
    }
    const auto rating = getter->getIntegerValueForGroupID(groupID, paramID);
    if (!rating || *rating < 0 || *rating > 5) {
        printLine(std::string("!!!PresetInfoViewController.") + method + ": received rating " +
                  (rating ? std::to_string(*rating) : std::string("of another type")) +
                  " is out of range!!!");
        return -1;
    }
    return *rating;
}

// The preset ID travels in the place of the parameter ID, under a group that selects the kind of
// rating.
int64_t PresetInfoViewController::getCommunityRatingForPresetID(const std::string& presetID) {
    return readRating(IDs::cloudSearchPresetCommunityRating(), presetID, "getCommunityRatingForPresetID");
}

int64_t PresetInfoViewController::getUserRatingForPresetID(const std::string& presetID) {
    return readRating(IDs::cloudSearchPresetUserRating(), presetID, "getUserRatingForPresetID");
}

int64_t PresetInfoViewController::getPresetRatingForCurrentPreset() {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    const auto rating = getter ? getter->getIntegerValueForGroupID(IDs::meta(), IDs::currentPresetRating())
                               : std::nullopt;
    // Tested before the range check so that a negative value becomes 0 without a printed line.
    if (rating && *rating < 0) return 0;
    if (!rating || *rating > 5) {
        printLine("!!!PresetInfoViewController.getPresetRatingForCurrentPreset: received rating " +
                  (rating ? std::to_string(*rating) : std::string("none")) + " is out of range. Using 0!!!");
        return 0;
    }
    return *rating;
}

void PresetInfoViewController::updateRatingView() {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    // Without a rating view or a get delegate the method stops before touching anything, so stars
    // already shown stay.
    if (!presetRatingView || !getter) return;
    // A record without its source or ID counts as a device preset with no ID.
    int64_t sourceNumber = static_cast<int64_t>(PresetSource::device);
    std::string presetID;
    if (const auto data = getter->getDictionaryValueForGroupID(IDs::systemState(), IDs::currentPresetData())) {
        const auto found = data->find(IDs::currentPresetData_sourceKey());
        // The kind is checked before the integer is read; a source of another kind leaves the
        // device default standing.
        if (found != data->end() && found->second.kind() == PlatformValue::Kind::Integer) {
            sourceNumber = found->second.integerValue();
        }
        if (const auto id = data->find(IDs::currentPresetData_iDKey()); id != data->end()) {
            presetID = id->second.stringValue().value_or("");
        }
    }
    auto source = PresetSource::device;
    // The number is checked against the first and last source before the cast, so the enum never
    // holds a value outside that range.
    if (sourceNumber >= 0 && sourceNumber <= static_cast<int64_t>(PresetSource::userFile)) {
        source = static_cast<PresetSource>(sourceNumber);
    } else {
        printLine("!!!PresetInfoViewController.updateRatingView: received preset source " +
                  std::to_string(sourceNumber) + " is not known. Treating it as a device preset!!!");
    }
    // Both are set before the mode because a press on a star reads them to decide where the new
    // rating goes and for which preset.
    presetRatingView->presetID = presetID;
    presetRatingView->presetSource = source;

    if (source == PresetSource::cloudSearch) {
        const int64_t community = getCommunityRatingForPresetID(presetID);
        const int64_t user = getUserRatingForPresetID(presetID);
        // The user's rating wins over the community's: user 3 and community 4 show three user
        // stars, user 0 or -1 and community 4 show four community stars, and with neither at 1 or
        // above no rating shows.
        if (user >= 1) {
            presetRatingView->setUserRatingModeWithValue(user);
        } else if (community >= 1) {
            presetRatingView->setCommunityRatingModeWithValue(community);
        } else {
            presetRatingView->setNoRatingMode();
        }
        return;
    }
    const int64_t rating = getPresetRatingForCurrentPreset();
    // The getter has already narrowed the value to 0 to 5, so anything but 0 is valid for
    // setUserRatingModeWithValue.
    if (rating != 0) {
        presetRatingView->setUserRatingModeWithValue(rating);
    } else {
        presetRatingView->setNoRatingMode();
    }
}
