#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AssetCategory.h"
#include "PlatformValue.h"

// The asset catalogue: which assets the vezurozer can load into a slot, grouped in a tree of
// categories, with the parameters of each. Built once from the property-list resource
// "AssetDefs.plist" before anything looks it up, then only read (no lock); a second build
// empties it and reads again. Every report is a line on standard output.
//
// The build may also run on a thread of its own (startBuildingAppDataModel), so that the
// creating thread goes on with other start work while the file is read: every reader, a later
// build and the destructor wait for that thread first, so nobody ever sees a half-built
// catalogue. Once it has ended, a read costs one atomic load more.
class AppDataModel {
public:
    AppDataModel() = default;
    ~AppDataModel();
    AppDataModel(const AppDataModel&) = delete;
    AppDataModel& operator=(const AppDataModel&) = delete;

    // The process-wide catalogue, made on first use (safe against concurrent first calls).
    static AppDataModel& sharedInstance();
    // The one replacement point of the shared catalogue, for tests (the application support
    // library's scoped guard): puts the given catalogue in its place, or the process's own back
    // for null, and answers the one it replaces (null for the process's own). The caller keeps
    // the given catalogue alive while it stands there.
    static AppDataModel* replaceSharedInstance(AppDataModel* catalog);

    // Reads the resource of this name (without extension; none means "AssetDefs") and type
    // "plist" from the main bundle.
    void buildAppDataModel(const std::optional<std::string>& name = std::nullopt);
    // The same build on a thread of its own: the resource is looked up in the main bundle now,
    // on the calling thread, and read meanwhile; the catalogue's readers wait for it. Where no
    // thread can be started, the build runs here.
    void startBuildingAppDataModel(const std::optional<std::string>& name = std::nullopt);

    // What a build from the property list at the path would report first, in words for a user
    // ("a category has no \"categoryID\" of its kind"), or that it holds no category; none when
    // every entry is read. Builds a catalogue of its own and prints nothing.
    static std::optional<std::string> problemOf(const std::string& path);

    // The top-level categories in file order (once a build under way has ended).
    const AssetCategory::CategoryList& theAppDataModel() const {
        awaitBuild();
        return theAppDataModel_;
    }

    // The parameters of the asset with this engine ID, or null (with a line) when no category
    // holds it or it has none.
    const Asset::ParamList* assetParamsForAssetEngineID(const std::string& assetEngineID) const;
    // The category in the given one's subtree that directly holds an asset with this engine ID:
    // its own assets first, then its children in order. A category without assets ends the
    // search with a line, without looking at its children.
    const AssetCategory* searchAssetCategory(const AssetCategory& category,
                                             const std::string& assetEngineID) const;
    // A descendant of the given category with this ID, depth first; the given category itself
    // is never compared.
    static const AssetCategory* findAssetCategory(const std::string& categoryID,
                                                  const AssetCategory& in);

private:
    // The build from the resource's path (none: the resource was not found).
    void build(const std::optional<std::string>& path);
    // Waits until a build running on its own thread has ended.
    void awaitBuild() const {
        if (building_.load(std::memory_order_acquire)) joinBuilder();
    }
    void joinBuilder() const;

    std::unique_ptr<AssetCategory> assetCategoryFromDictionary(
        const PlatformValue::Dictionary& dictionary, const AssetCategory* parent) const;
    std::unique_ptr<Asset> assetFromDictionary(const PlatformValue::Dictionary& dictionary,
                                               const AssetCategory* parent) const;
    std::shared_ptr<AssetParam> assetParamFromDictionary(
        const PlatformValue::Dictionary& dictionary, const Asset* parent) const;

    AssetCategory::CategoryList theAppDataModel_;
    // The thread of a build under way; set and joined under the lock, and building_ cleared only
    // after the join, so a reader that sees it clear also sees the whole catalogue.
    mutable std::mutex builderLock_;
    mutable std::thread builder_;
    mutable std::atomic<bool> building_{false};
};
