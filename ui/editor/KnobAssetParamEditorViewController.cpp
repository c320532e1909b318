/*
 * Builds the knob grid for one asset and positions it. syncToAsset drops the old knobs, picks one
 * row or several from the configured sizes, loads and constrains new knobs, binds each to its
 * parameter and then publishes the list for other threads. Horizontal positions are left to
 * layoutKnobs, which runs near the end of a rebuild and again when the view's frame changes.
 * followAsset takes a shorter path and only renames knobs that already fit the asset. Knob i
 * stands for entry i of knobParams, so both lists must keep the same order.
 */
#include "KnobAssetParamEditorViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "AnimationContext.h"
#include "AppDataModel.h"
#include "AppSpecificUtils.h"
#include "Image.h"
#include "LayoutConstraint.h"
#include "Nib.h"
#include "ParamValueServer.h"

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;

constexpr int64_t kAcousticDeviceID = 0x240003;
// Exclusive bound: types up to 3 become knobs, type 4 and above are left out of the grid.
constexpr int64_t kFirstNonKnobControlType = 4;

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Keeps the catalogue's order and skips null entries. nullopt means there is no list for the
// asset, while an empty vector means a list without knob-type parameters; callers treat the first
// as a failure and the second as an empty grid.
std::optional<std::vector<std::shared_ptr<const AssetParam>>> KnobAssetParamEditorViewController::knobParams(
    const std::string& assetEngineID) {
    const auto* params = AppDataModel::sharedInstance().assetParamsForAssetEngineID(assetEngineID);
    if (params == nullptr) return std::nullopt;
    std::vector<std::shared_ptr<const AssetParam>> result;
    for (const auto& param : *params)
        if (param && param->controlTypeIdentifier < kFirstNonKnobControlType) result.push_back(param);
    return result;
}

// Gives -1 without a getter and 0 when the engine has no value. Neither equals kAcousticDeviceID,
// so the arc colour then takes the general value.
int64_t KnobAssetParamEditorViewController::deviceID() const {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    if (!getter) return -1;
    const bool connected =
        getter->getBoolValueForGroupID("systemState", "engineInterfaceConnectedToDevice").value_or(false);
    return getter
        ->getIntegerValueForGroupID("systemState", connected ? "currentDeviceID" : "lastConnectedDeviceID")
        .value_or(0);
}

// The first top-level view in the nib decides: if it is not a KnobView the result is null, and
// later objects are not tried.
std::shared_ptr<KnobView> KnobAssetParamEditorViewController::loadKnob() {
    if (const auto objects = kit::Nib::loadTopLevelObjects(uIConfigurationData.knobXIBName, this))
        for (const auto& object : *objects)
            if (auto view = std::dynamic_pointer_cast<kit::View>(object)) return std::dynamic_pointer_cast<KnobView>(view);
    return nullptr;
}

bool KnobAssetParamEditorViewController::syncToAsset(const std::string& assetEngineID) {
    const auto params = knobParams(assetEngineID);
    if (!params) return false;
    const int64_t device = deviceID();
    currentAsset_ = assetEngineID;
    // Must run while knobs_ still lists the old knobs, since unregisterKnobs walks that list.
    unregisterKnobs();
    for (const auto& knob : knobs_) knob->removeFromSuperview();
    knobs_.clear();
    knobViewsInRows_.clear();
    rowsHaveEqualKnobCounts_ = false;
    minKnobsPerRow_ = 0;

    const auto& config = uIConfigurationData;
    const auto n = static_cast<int64_t>(params->size());
    auto root = viewPointer();
    // The horizontal constant starts at 0 from the root's left edge and gets its real value in
    // layoutRow. The knob refers to its constraints weakly, so they last only as long as the root
    // keeps them.
    const auto place = [&](const std::shared_ptr<KnobView>& knob, std::shared_ptr<LayoutConstraint> vertical) {
        knob->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(knob);
        auto centerX = LayoutConstraint::make(knob, LayoutAttribute::centerX, root, LayoutAttribute::left, 1, 0);
        auto width = LayoutConstraint::make(knob, LayoutAttribute::width, config.knobWidth);
        root->addConstraints({std::move(vertical), width,
                              LayoutConstraint::make(knob, LayoutAttribute::height, config.knobHeight), centerX});
        knob->centerXConstraint = centerX;
        knob->widthConstraint = width;
    };
    const auto newKnob = [&]() {
        auto knob = loadKnob();
        if (!knob) report("!!!KnobAssetParamEditorViewController.syncToAsset: the nib " + config.knobXIBName +
                          " holds no KnobView!!!");
        return knob;
    };

    // One row when all knobs fit the width or the height is too small for two rows. Five knobs of
    // 85 need 425: with 280 by 220 available they go into several rows, because 220 is not below 2
    // * 110; at a height of 219 they stay in one. Zero parameters also end up here for any width
    // that is not negative, which keeps a zero row count out of the divisions below.
    if (config.knobWidth * static_cast<double>(n) <= config.availableWidth ||
        config.availableHeight < 2 * config.knobHeight) {
        rowCount_ = 1;
        maxKnobsPerRow_ = n;
        for (int64_t i = 0; i < n; ++i) {
            auto knob = newKnob();
            // Stopping at the first failure keeps knobs_ an unbroken prefix of the parameters, so
            // index i still pairs the two lists.
            if (!knob) break;
            knobs_.push_back(knob);
            place(knob, LayoutConstraint::make(knob, LayoutAttribute::top, root, LayoutAttribute::top, 1, 0));
        }
    } else {
        // Truncated, so part of a knob does not count: 280 / 85 = 3.29 gives 3.
        maxKnobsPerRow_ = static_cast<int64_t>(config.availableWidth / config.knobWidth);
        if (maxKnobsPerRow_ < 1) {
            report("!!!KnobAssetParamEditorViewController.syncToAsset: availableWidth is below knobWidth; using one "
                   "knob per row!!!");
            maxKnobsPerRow_ = 1;
        }
        rowCount_ = static_cast<int64_t>(std::ceil(static_cast<float>(n) / static_cast<float>(maxKnobsPerRow_)));
        // Four knobs at up to 3 per row need 2 rows; 4 % 2 is 0, so both rows hold 2 instead of 3
        // and 1. Five knobs also need 2 rows, but 5 % 2 is 1, so the full row keeps 3 and the
        // short row gets 5 % 3 = 2. That remainder cannot be 0 here, because a multiple of the row
        // maximum divides evenly into its rows.
        rowsHaveEqualKnobCounts_ = n % rowCount_ == 0;
        if (rowsHaveEqualKnobCounts_)
            maxKnobsPerRow_ = n / rowCount_;
        else
            minKnobsPerRow_ = n % maxKnobsPerRow_;
        const double pitch = config.availableHeight / static_cast<double>(rowCount_);
        const bool shortRowLast = config.multiRowLayoutType == MultiRowLayoutType::topWeighted ||
                                  config.multiRowLayoutType == MultiRowLayoutType::topWeightedGridAligned;
        // -1 matches no row, so equal rows all take maxKnobsPerRow_. Otherwise the top-weighted
        // layouts shorten the last row and the bottom-weighted ones the first.
        const int64_t shortRow = rowsHaveEqualKnobCounts_ ? -1 : (shortRowLast ? rowCount_ - 1 : 0);
        knobViewsInRows_.resize(static_cast<size_t>(rowCount_));
        for (int64_t r = 0; r < rowCount_; ++r) {
            const int64_t count = r == shortRow ? minKnobsPerRow_ : maxKnobsPerRow_;
            // A height of 220 in 2 rows has a pitch of 110, which puts the centres at topPadding +
            // 55 and topPadding + 165.
            const double centre = config.topPadding + (static_cast<double>(r) + 0.5) * pitch;
            for (int64_t j = 0; j < count && static_cast<int64_t>(knobs_.size()) < n; ++j) {
                auto knob = newKnob();
                if (!knob) break;
                knobs_.push_back(knob);
                knobViewsInRows_[static_cast<size_t>(r)].push_back(knob);
                place(knob, LayoutConstraint::make(knob, LayoutAttribute::centerY, root, LayoutAttribute::top, 1, centre));
            }
        }
    }

    // Binding.
    const auto [nameColor, valueColor] = AppSpecificUtils::knobColors(assetEngineID, device);
    const kit::Color arcColor = device == kAcousticDeviceID && assetEngineID != "systemAudioOutputs"
                                    ? kit::Color::rgb255(245, 188, 134)
                                    : kit::Color::rgb255(135, 109, 73);
    // Counts knobs, not parameters, since a failed nib load leaves fewer knobs.
    for (size_t i = 0; i < knobs_.size(); ++i) {
        const auto& param = (*params)[i];
        KnobConfiguration configuration;
        configuration.knobImage = kit::Image::named("GenericKnob");
        configuration.valueIndicatorData = KnobValueIndicatorData{222, 314, 5.0, arcColor};
        configuration.paramNameColor = nameColor;
        configuration.paramValueColor = valueColor;
        configuration.presentingController = weakSelf<kit::ViewController>();
        configuration.paramData =
            KnobParamData{AppSpecificUtils::midiAssignLauncherNibName(groupID, param->engineID), groupID, param};
        configuration.minRotationDegrees = 0;
        configuration.maxRotationDegrees = 270;
        configuration.imageWidth = configuration.imageHeight = config.knobWidth;
        knobs_[i]->configureKnob(configuration);
    }

    // New knobs have no earlier place or look to move from: they stand in their cells with the
    // grid's look from the first frame that shows them. (Slid in from the left edge, every preset
    // change showed them piled up with their names run together until the slide ended.)
    layoutKnobs(0);
    for (const auto& knob : knobs_) {
        knob->isEnabled = isEnabled;
        knob->showAppearanceAtOnce(isEnabled);
    }
    // The copy is made before the lock is taken, so the lock covers only the pointer exchange. A
    // reader still holding the previous list keeps those knobs alive until it lets go.
    auto snapshot = std::make_shared<const KnobList>(knobs_);
    {
        std::lock_guard lock(snapshotLock_);
        snapshot_ = std::move(snapshot);
    }
    return true;
}

// The lock covers copying the pointer; the list behind it is not modified, so the caller walks it
// unlocked. Before the first rebuild the result is an empty list, not null.
std::shared_ptr<const KnobAssetParamEditorViewController::KnobList> KnobAssetParamEditorViewController::knobsSnapshot()
    const {
    std::lock_guard lock(snapshotLock_);
    return snapshot_;
}

// Does nothing until the view is loaded and has a superview. A single row is taken from knobs_,
// because syncToAsset fills knobViewsInRows_ only for several rows.
void KnobAssetParamEditorViewController::layoutKnobs(double duration) {
    if (!isViewLoaded() || view()->superview() == nullptr) return;
    if (rowCount_ == 1) {
        layoutRow(knobs_, duration);
        return;
    }
    for (const auto& row : knobViewsInRows_) layoutRow(row, duration);
}

void KnobAssetParamEditorViewController::layoutRow(const KnobList& row, double duration) {
    const double width = view()->frame().size.width;
    const bool gridAligned = uIConfigurationData.multiRowLayoutType == MultiRowLayoutType::topWeightedGridAligned ||
                             uIConfigurationData.multiRowLayoutType == MultiRowLayoutType::bottomWeightedGridAligned;
    const auto m = static_cast<int64_t>(row.size());
    // Grid-aligned rows use the full row's columns, so a short row fills from the left; otherwise
    // a row divides the width among its own knobs.
    const int64_t cells = gridAligned ? maxKnobsPerRow_ : m;
    // An empty row would otherwise divide the width by zero.
    if (cells <= 0) return;
    const double cell = width / static_cast<double>(cells);
    // A row's knobs never overlap: where the cells of a full row are narrower than a knob (five
    // knobs in a grid the page makes 280 wide), each knob and its image shrink to the cell.
    const double fullRowCell = width / static_cast<double>(std::max(cells, maxKnobsPerRow_));
    // Measured by the full row even for a short one, so that rows get the same knob size: at width
    // 280 and 3 per row, a row of 2 is limited by 93.3, not by its own cell of 140, and a knob of
    // 85 keeps its width.
    const double side = std::min(uIConfigurationData.knobWidth, fullRowCell);
    for (const auto& knob : row) {
        if (auto knobWidth = knob->widthConstraint.lock(); knobWidth && knobWidth->constant() != side)
            knobWidth->setConstant(side);
        for (const auto& constraint : {knob->imageContainerViewWidthConstraint, knob->imageContainerViewHeightConstraint})
            if (auto held = constraint.lock(); held && held->constant() != side) held->setConstant(side);
    }
    kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) {
        context.setDuration(duration);
        for (int64_t j = 0; j < m; ++j) {
            double constant = static_cast<double>(j + 1) * cell - cell / 2;
            if (!gridAligned && m < maxKnobsPerRow_) {
                // A short row's knobs go between the knobs of the full rows.
                double best = 1000000.0;
                // At width 280 with 3 per full row, a row of 2 starts from 70 and 210. The
                // candidates 93.3, 186.7 and 280 are the right edges of the full row's cells, so
                // the knobs go to 93.3 and 186.7, midway between the full row's centres at 46.7,
                // 140 and 233.3.
                double nearest = constant;
                for (int64_t k = 0; k < maxKnobsPerRow_; ++k) {
                    const double candidate = static_cast<double>(k + 1) * width / static_cast<double>(maxKnobsPerRow_);
                    // The strict comparison keeps the left candidate on a tie: a single knob at
                    // 150 in a width of 300 with 3 per full row goes to 100, not 200.
                    if (std::abs(candidate - constant) < best) {
                        best = std::abs(candidate - constant);
                        nearest = candidate;
                    }
                }
                constant = nearest;
            }
            if (auto centerX = row[static_cast<size_t>(j)]->centerXConstraint.lock()) {
                if (duration > 0)
                    centerX->animator().setConstant(constant);
                else
                    centerX->setConstant(constant);
            }
        }
    });
}

// Changes labels only; bindings and ranges stay, and only the counts are checked here. Whether the
// knobs really stand for this asset is for knobsMatchAsset to tell.
void KnobAssetParamEditorViewController::syncToAssetParamNames(const std::string& assetEngineID) {
    const auto params = knobParams(assetEngineID);
    if (!params) {
        report("!!!KnobAssetParamEditorViewController.syncToAssetParamNames: failed to get asset param data from "
               "engine!!!");
        return;
    }
    if (params->size() != knobs_.size()) {
        report("!!!KnobAssetParamEditorViewController.syncToAssetParamNames: logic error: the number of asset "
               "params != the number of knobs. Please use syncToAsset instead!!!");
        return;
    }
    for (size_t i = 0; i < knobs_.size(); ++i)
        if (auto name = knobs_[i]->paramName.lock()) name->setStringValue((*params)[i]->displayName);
}

// Compares the first definition of a knob, so the empty test has to come before front(). An empty
// grid matches an asset whose list has no knob-type parameters.
bool KnobAssetParamEditorViewController::knobsMatchAsset(const std::string& assetEngineID) const {
    const auto params = knobParams(assetEngineID);
    if (!params || params->size() != knobs_.size()) return false;
    for (size_t i = 0; i < knobs_.size(); ++i) {
        const KnobView& knob = *knobs_[i];
        const AssetParam& param = *(*params)[i];
        const auto defs = knob.paramDefs();
        if (!knob.interactsWithEngine || defs.empty() || defs.front().groupID != groupID ||
            defs.front().paramID != param.engineID || knob.minimumEngineValue != param.minEngineValue ||
            knob.maximumEngineValue != param.maxEngineValue)
            return false;
    }
    return true;
}

// An asset without a parameter list fails the match and then syncToAsset too, so the grid stays as
// it was. The renaming path keeps the knob objects with their colours and enabled state.
bool KnobAssetParamEditorViewController::followAsset(const std::string& assetEngineID) {
    if (!knobsMatchAsset(assetEngineID)) return syncToAsset(assetEngineID);
    syncToAssetParamNames(assetEngineID);
    currentAsset_ = assetEngineID;
    return true;
}

// Leaves the grid's own isEnabled alone, so the next rebuild, which applies that flag to the new
// knobs, does not remember this one.
void KnobAssetParamEditorViewController::disableKnob(const std::string& paramID) {
    if (!currentAsset_) return;
    const auto params = knobParams(*currentAsset_);
    if (!params) return;
    for (size_t i = 0; i < params->size() && i < knobs_.size(); ++i) {
        if ((*params)[i]->engineID != paramID) continue;
        const auto& knob = knobs_[i];
        knob->isEnabled = false;
        kit::AnimationContext::runAnimationGroup(
            [&](kit::AnimationContext& context) { knob->showDisabledAppearance(context); });
        return;
    }
}

// The knobs stay in the list and in the view; a rebuild removes them afterwards.
void KnobAssetParamEditorViewController::unregisterKnobs() {
    for (const auto& knob : knobs_) knob->unregisterFromParamValueServer();
}

// Layout changes constraints, which can bring on another layout pass. Comparing with the last
// frame ends that cycle, and the frame is stored before layoutKnobs so that a nested pass sees it
// too.
void KnobAssetParamEditorViewController::viewDidLayout() {
    kit::ViewController::viewDidLayout();
    const kit::Rect frame = view()->frame();
    if (frame == lastFrame_) return;
    lastFrame_ = frame;
    layoutKnobs(0);
}
