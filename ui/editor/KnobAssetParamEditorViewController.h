#pragma once

#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KnobView.h"
#include "ViewController.h"

// The owner of a knob grid; the grid keeps the reference and calls nothing on it.
class KnobAssetParamEditorDelegate {
public:
    virtual ~KnobAssetParamEditorDelegate() = default;
};

// Where a grid's short row goes and how its knobs line up (raw values 0 to 3).
enum class MultiRowLayoutType { topWeighted, topWeightedGridAligned, bottomWeighted, bottomWeightedGridAligned };

// The grid's configuration record.
struct KnobGridConfiguration {
    std::string knobXIBName = "KnobView";
    double knobWidth = 85.0;
    double knobHeight = 110.0;
    double availableWidth = 100.0;
    double availableHeight = 100.0;
    double topPadding = 0.0;
    MultiRowLayoutType multiRowLayoutType = MultiRowLayoutType::bottomWeighted;
    std::string childID;
    std::weak_ptr<KnobAssetParamEditorDelegate> knobAssetParamEditorDelegate;
};

// The knob-type parameters (control type below 4) of one asset as bound knobs in one or several
// rows, positioned by centre constraints and rebuilt completely when the asset changes.
//
// Threads: main thread, except knobsSnapshot(), which any thread may read: the knob list is
// published as an immutable snapshot replaced in one store at the end of each rebuild.
class KnobAssetParamEditorViewController : public kit::ViewController {
public:
    using KnobList = std::vector<std::shared_ptr<KnobView>>;

    KnobAssetParamEditorViewController() = default;
    explicit KnobAssetParamEditorViewController(kit::FromInterfaceFile tag) : kit::ViewController(tag) {}

    std::string groupID;
    // Storing it lays nothing out; the next syncToAsset or frame change does.
    KnobGridConfiguration uIConfigurationData;
    bool isEnabled = true;

    const KnobList& knobs() const { return knobs_; }
    const std::vector<KnobList>& knobViewsInRows() const { return knobViewsInRows_; }
    std::shared_ptr<const KnobList> knobsSnapshot() const;
    int64_t rowCount() const { return rowCount_; }
    int64_t maxKnobsPerRow() const { return maxKnobsPerRow_; }
    int64_t minKnobsPerRow() const { return minKnobsPerRow_; }
    bool rowsHaveEqualKnobCounts() const { return rowsHaveEqualKnobCounts_; }
    const std::optional<std::string>& currentAsset() const { return currentAsset_; }

    // Rebuilds the grid for the asset; false, with nothing changed, when the catalogue has no
    // parameter list for it.
    bool syncToAsset(const std::string& assetEngineID);
    void syncToAssetParamNames(const std::string& assetEngineID);
    // Whether the knobs are bound, in order, to exactly the asset's knob-type parameters with
    // their engine ranges: then renaming them is all a change to that asset needs. False when the
    // catalogue has no parameter list for the asset.
    bool knobsMatchAsset(const std::string& assetEngineID) const;
    // Brings the grid to the asset: renames the knobs when they already stand for its parameters,
    // else rebuilds the grid (a model with other parameters gets its own knobs, and no knob stays
    // bound to a parameter the model does not have). False when the catalogue has no parameter
    // list for the asset.
    bool followAsset(const std::string& assetEngineID);
    void disableKnob(const std::string& paramID);
    void unregisterKnobs();
    void layoutKnobs(double duration);

    void viewDidLayout() override;

private:
    std::shared_ptr<KnobView> loadKnob();
    void layoutRow(const KnobList& row, double duration);
    // The asset's knob-type parameters; none without a parameter list.
    static std::optional<std::vector<std::shared_ptr<const AssetParam>>> knobParams(const std::string& assetEngineID);
    int64_t deviceID() const;

    KnobList knobs_;
    std::vector<KnobList> knobViewsInRows_;
    // Replaced whole under the lock (the standard library's atomic shared pointer keeps a lock
    // bit ThreadSanitizer cannot follow).
    mutable std::mutex snapshotLock_;
    std::shared_ptr<const KnobList> snapshot_ = std::make_shared<const KnobList>();
    kit::Rect lastFrame_;
    int64_t rowCount_ = 0;
    int64_t maxKnobsPerRow_ = 0;
    int64_t minKnobsPerRow_ = 0;
    bool rowsHaveEqualKnobCounts_ = false;
    std::optional<std::string> currentAsset_;
};
