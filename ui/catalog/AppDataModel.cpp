/*
 * Builds a tree of categories, assets and parameters from a property list and looks entries up in
 * it by identifier. A build runs on the calling thread or on a background one; both go through the
 * same code, which descends from category to asset to parameter, reads each dictionary with a
 * strict reader and links each result to its parent by a plain pointer. A broken category or asset
 * stops the build, a broken parameter does not. Problems are printed as lines, or kept for the
 * caller while a file is only being checked.
 */
#include "AppDataModel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

#include "Bundle.h"
#include "PropertyList.h"

namespace {

// Lines reported so far, so a build knows whether it found something to say.
std::atomic<unsigned> reportedLines{0};

// A build at least this long says how long it took even when it found nothing wrong; a quick
// and clean one, every usual start, says nothing.
constexpr double slowBuildSeconds = 0.25;

// Set while problemOf builds on this thread: the reports are kept here, the first in words for a
// user, instead of going to standard output.
thread_local std::optional<std::string>* problemSink = nullptr;

// `plain` says the same in words for a user, for problemOf.
void report(const std::string& line, const std::string& plain) {
    // Only the first report is kept. The innermost step reports first, so the user reads which key
    // of which entry is at fault, not the lines that the callers add as the failure passes up
    // through them.
    if (problemSink != nullptr) {
        if (!*problemSink) *problemSink = plain;
        return;
    }
    reportedLines.fetch_add(1);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void report(const std::string& line) {
    report(line, line);
}

// Reads the keys of one dictionary strictly by kind: integer keys take property-list integers
// that fit in 32 bits, number keys integers or reals, boolean keys booleans, string keys
// strings. A required key that is missing or of another kind is reported once, naming the
// reading operation and the key, and ends the reading of the entry.
class EntryReader {
public:
    // Keeps a reference and a pointer, no copies, so the dictionary and the operation's name must
    // outlive the reader.
    EntryReader(const PlatformValue::Dictionary& dictionary, const char* operation)
        : dictionary_(dictionary), operation_(operation) {}

    bool failed() const { return failed_; }

    // After the first failure every read returns at once and leaves its field alone. A caller can
    // therefore list all its reads in a row and ask failed() once at the end.
    void requiredString(const char* key, std::string& field) {
        if (failed_) return;
        const auto* value = find(key);
        auto text = value ? value->stringValue() : std::nullopt;
        if (!text) return fail(key);
        field = std::move(*text);
    }

    void requiredInteger(const char* key, int64_t& field) {
        if (failed_) return;
        const auto* value = find(key);
        if (!value || value->kind() != PlatformValue::Kind::Integer) return fail(key);
        const int64_t number = value->integerValue();
        // The field has 64 bits but the file's value must fit in 32: 2147483647 is taken,
        // 2147483648 fails.
        if (number < std::numeric_limits<int32_t>::min() ||
            number > std::numeric_limits<int32_t>::max())
            return fail(key);
        field = number;
    }

    void requiredNumber(const char* key, float& field) {
        if (failed_) return;
        const auto number = numberAt(key);
        if (!number) return fail(key);
        field = toFloat(*number);
    }

    // A number turned into an integer by truncation; a real that no integer can hold (not
    // finite, or beyond 64 bits) counts as no number at all.
    void requiredNumberAsInteger(const char* key, int64_t& field) {
        if (failed_) return;
        const auto* value = find(key);
        // An integer is taken as it is. Through a double, one beyond 2^53 could lose its last
        // digits.
        if (value && value->kind() == PlatformValue::Kind::Integer) {
            field = value->integerValue();
            return;
        }
        const auto number = numberAt(key);
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // Checked before the cast, which is undefined for a value out of range. The upper limit
        // itself is refused because the largest int64_t is 2^63 - 1, while -2^63 still fits.
        // Within the range 2.9 becomes 2 and -2.9 becomes -2.
        if (!number || !std::isfinite(*number) || *number >= limit || *number < -limit)
            return fail(key);
        field = static_cast<int64_t>(*number);
    }

    void requiredBoolean(const char* key, bool& field) {
        if (failed_) return;
        const auto* value = find(key);
        if (!value || value->kind() != PlatformValue::Kind::Boolean) return fail(key);
        field = value->boolValue();
    }

    // A value of another kind counts as missing: the field keeps what it had and nothing is
    // reported.
    void optionalBoolean(const char* key, bool& field) const {
        if (failed_) return;
        const auto* value = find(key);
        if (value && value->kind() == PlatformValue::Kind::Boolean) field = value->boolValue();
    }

    void optionalString(const char* key, std::string& field) const {
        if (failed_) return;
        const auto* value = find(key);
        if (auto text = value ? value->stringValue() : std::nullopt) field = std::move(*text);
    }

    // Null when the key is absent. The pointer leads into the dictionary and is good only as long
    // as that is. It does not look at failed_, so callers that use it directly check that
    // themselves.
    const PlatformValue* find(const char* key) const {
        auto it = dictionary_.find(key);
        return it == dictionary_.end() ? nullptr : &it->second;
    }

private:
    std::optional<double> numberAt(const char* key) const {
        const auto* value = find(key);
        if (!value) return std::nullopt;
        if (value->kind() != PlatformValue::Kind::Integer &&
            value->kind() != PlatformValue::Kind::Real)
            return std::nullopt;
        return value->doubleValue();
    }

    // Beyond the float range a number becomes an infinity of its sign rather than undefined.
    static float toFloat(double number) {
        constexpr double largest = std::numeric_limits<float>::max();
        // 1e39 becomes infinity. A NaN passes both comparisons as false and stays a NaN through
        // the cast.
        if (number > largest) return std::numeric_limits<float>::infinity();
        if (number < -largest) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(number);
    }

    // A missing key and one of the wrong kind are reported alike. An asset with engineID "Amp" and
    // no friendlyNameShort gives the user: the asset "Amp" has no "friendlyNameShort" of its kind.
    void fail(const char* key) {
        failed_ = true;
        report(std::string("!!!AppDataModel.") + operation_ + ": failed to get value for " + key +
                   ". Aborting!!!",
               entryName() + " has no \"" + key + "\" of its kind");
    }

    // The entry as a user would find it in the file: its kind and its identifier or name where
    // it has one.
    std::string entryName() const {
        struct Kind {
            const char* operation;
            const char* kind;
            const char* unnamed;
            const char* keys[2];
        };
        static constexpr Kind kinds[] = {
            {"assetCategoryFromDictionary", "the category", "a category", {"categoryID", "categoryFriendlyName"}},
            {"assetFromDictionary", "the asset", "an asset", {"engineID", "friendlyNameLong"}},
            {"assetParamFromDictionary", "the asset parameter", "an asset parameter", {"engineID", "displayName"}},
        };
        // The operation's name picks the row, so the names given to EntryReader must match this
        // table; one that matches no row is described as a parameter.
        const Kind* found = &kinds[2];
        for (const Kind& kind : kinds)
            if (std::string_view(operation_) == kind.operation) found = &kind;
        // The identifier is tried before the name. An entry that failed for lack of its identifier
        // can thus still be named by its friendly name; with neither, the unnamed form is used.
        for (const char* key : found->keys) {
            const auto* value = find(key);
            if (auto text = value ? value->stringValue() : std::nullopt; text && !text->empty())
                return std::string(found->kind) + " \"" + *text + "\"";
        }
        return found->unnamed;
    }

    const PlatformValue::Dictionary& dictionary_;
    const char* operation_;
    bool failed_ = false;
};

// The dictionaries of an array whose every item is a dictionary; null otherwise.
std::optional<std::vector<const PlatformValue::Dictionary*>> dictionaries(
    const PlatformValue* value) {
    const auto* items = value ? value->arrayValue() : nullptr;
    // One item that is not a dictionary refuses the whole array, while an empty array gives an
    // empty list. The pointers lead into the array's items, so the value must outlive the result.
    if (!items) return std::nullopt;
    std::vector<const PlatformValue::Dictionary*> result;
    result.reserve(items->size());
    for (const auto& item : *items) {
        const auto* dictionary = item.dictionaryValue();
        if (!dictionary) return std::nullopt;
        result.push_back(dictionary);
    }
    return result;
}

}  // namespace

namespace {

// Not owned: whoever sets a replacement keeps it alive while it is in use. Null means the built-in
// instance.
std::atomic<AppDataModel*> replacementCatalog{nullptr};

}  // namespace

AppDataModel& AppDataModel::sharedInstance() {
    // Asked on every call, so a replacement counts from the next call on, while references handed
    // out earlier still lead to the former catalogue. The built-in instance is made on the first
    // call that finds no replacement.
    if (AppDataModel* replacement = replacementCatalog.load()) return *replacement;
    static AppDataModel instance;
    return instance;
}

// Gives back the replacement set before, or null, so that a caller can restore it afterwards.
AppDataModel* AppDataModel::replaceSharedInstance(AppDataModel* catalog) {
    return replacementCatalog.exchange(catalog);
}

// The builder thread works through this object, so it has to end before the members go. Destroying
// a std::thread that is still joinable would also terminate the program.
AppDataModel::~AppDataModel() {
    awaitBuild();
}

// Several threads may come here at once: the first joins while the others wait on the lock and
// then find nothing left to join. The flag falls only after the join, with release order, so a
// thread that reads it as false with acquire order also sees the finished tree. The builder thread
// itself must not call this, as it would join itself.
void AppDataModel::joinBuilder() const {
    const std::lock_guard<std::mutex> guard(builderLock_);
    if (builder_.joinable()) builder_.join();
    building_.store(false, std::memory_order_release);
}

void AppDataModel::buildAppDataModel(const std::optional<std::string>& name) {
    // A build clears and refills the tree, so an earlier one has to be over first.
    awaitBuild();
    build(Bundle::main().pathForResource(name.value_or("AssetDefs"), "plist"));
}

void AppDataModel::startBuildingAppDataModel(const std::optional<std::string>& name) {
    awaitBuild();
    // The path is looked up on the calling thread and copied into the builder's lambda, as this
    // local may be gone before the thread uses it.
    std::optional<std::string> path =
        Bundle::main().pathForResource(name.value_or("AssetDefs"), "plist");
    // Held until builder_ is assigned, so joinBuilder on another thread cannot look at the thread
    // object in between.
    const std::lock_guard<std::mutex> guard(builderLock_);
    // Marked before the thread runs: a reader on another thread meanwhile waits on the lock.
    building_.store(true, std::memory_order_release);
    try {
        builder_ = std::thread([this, path] { build(path); });
    } catch (const std::system_error&) {
        // When no thread can be started the build runs here instead, and the call returns only
        // after it is done.
        building_.store(false, std::memory_order_release);
        build(path);
    }
}

// The old tree goes first, so a file that is missing or unreadable leaves an empty catalogue, not
// the former one. A null path is the caller's way to say that the file was not located, and is
// reported here.
void AppDataModel::build(const std::optional<std::string>& path) {
    theAppDataModel_.clear();
    const auto start = std::chrono::steady_clock::now();
    // The counter only grows, so a different value at the end means that something was reported in
    // between.
    const unsigned reportedBefore = reportedLines.load();
    // Answers whether the timing line follows: not after a failed category.
    const bool finished = [&] {
        if (!path) {
            report("!!!AppDataModel.buildAppDataModel: could not locate AssetDefs.plist!!!", "it cannot be found");
            return true;
        }
        PlatformValue root;
        if (PropertyList::readFile(*path, root) != PropertyList::Status::Ok ||
            !root.dictionaryValue()) {
            report("!!!AppDataModel.buildAppDataModel: unable to open AssetDefs.plist as an "
                   "NSDictionary!!!",
                   "it is not a property list of a dictionary");
            return true;
        }
        const PlatformValue* categories = root.get("Categories");
        if (!categories) {
            report("!!!AppDataModel.buildAppDataModel: AssetDefs.plist has no top-level "
                   "categories array!!!",
                   "it has no \"Categories\"");
            return true;
        }
        // The entries point into root, which must therefore live until the loop below is done.
        const auto entries = dictionaries(categories);
        if (!entries) {
            report("!!!AppDataModel.buildAppDataModel: unable to cast top-level key/value to "
                   "[Dictionary<String, Any>]",
                   "its \"Categories\" are not a list of dictionaries");
            return true;
        }
        for (const auto* entry : *entries) {
            auto category = assetCategoryFromDictionary(*entry, nullptr);
            if (!category) {
                report("!!!AppDataModel.buildAppDataModel: self.assetCategoryFromDictionary "
                       "returned nil. Aborting!!!");
                // The categories before the failed one stay: if the second of three is broken, the
                // tree holds just the first.
                return false;
            }
            theAppDataModel_.push_back(std::move(category));
        }
        return true;
    }();
    if (!finished || problemSink != nullptr) return;
    // A build of 0.1 seconds prints no time if nothing was reported, but does after one report;
    // one of 0.3 seconds prints it either way.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The time follows the build's own reports, or a slow build.
    if (reportedLines.load() == reportedBefore && elapsed.count() < slowBuildSeconds) return;
    std::printf("AppDataModel build took %f seconds\n", elapsed.count());
    std::fflush(stdout);
}

// Null when a required key fails or when any asset or child category below fails, so one broken
// asset gives up every category above it and ends the build. The category is on the heap before
// its children are read because they keep its address as their parent; moving the unique_ptr later
// does not change that address.
std::unique_ptr<AssetCategory> AppDataModel::assetCategoryFromDictionary(
    const PlatformValue::Dictionary& dictionary, const AssetCategory* parent) const {
    auto category = std::make_unique<AssetCategory>();
    EntryReader reader(dictionary, "assetCategoryFromDictionary");
    reader.requiredString("categoryFriendlyName", category->categoryFriendlyName);
    reader.requiredString("categoryIconName", category->categoryIconName);
    reader.requiredString("categoryID", category->categoryID);
    reader.requiredInteger("indexInParentArray", category->indexInParentArray);
    if (reader.failed()) return nullptr;
    category->parentCategory = parent;

    // A missing key, or an array with an item that is no dictionary, leaves the assets unset
    // without a report. That differs from an empty list: searchAssetCategory turns back at unset
    // assets but goes on to the children after an empty list.
    if (const auto entries = dictionaries(reader.find("assets"))) {
        AssetCategory::AssetList assets;
        for (const auto* entry : *entries) {
            auto asset = assetFromDictionary(*entry, category.get());
            if (!asset) {
                report("!!!AppDataModel.assetCategoryFromDictionary: could not get Asset from "
                       "Asset Dictionary. Aborting!!!");
                return nullptr;
            }
            assets.push_back(std::move(asset));
        }
        category->assets = std::move(assets);
    }
    if (const auto entries = dictionaries(reader.find("childCategories"))) {
        AssetCategory::CategoryList children;
        for (const auto* entry : *entries) {
            auto child = assetCategoryFromDictionary(*entry, category.get());
            if (!child) {
                report("!!!AppDataModel.assetCategoryFromDictionary: could not get child Asset "
                       "Category from Asset Category Dictionary. Aborting!!!");
                return nullptr;
            }
            children.push_back(std::move(child));
        }
        category->childCategories = std::move(children);
    }
    return category;
}

std::unique_ptr<Asset> AppDataModel::assetFromDictionary(const PlatformValue::Dictionary& dictionary,
                                                         const AssetCategory* parent) const {
    auto asset = std::make_unique<Asset>();
    EntryReader reader(dictionary, "assetFromDictionary");
    reader.requiredString("engineID", asset->engineID);
    reader.requiredString("friendlyNameLong", asset->friendlyNameLong);
    reader.requiredString("friendlyNameShort", asset->friendlyNameShort);
    reader.optionalString("iconName", asset->iconName);
    // Read more loosely than a category's index: a real such as 3.0 is taken here as 3, where
    // requiredInteger would refuse it.
    reader.requiredNumberAsInteger("indexInParentArray", asset->indexInParentArray);
    if (reader.failed()) return nullptr;
    asset->parentAssetCategory = parent;

    if (const auto entries = dictionaries(reader.find("assetParameters"))) {
        Asset::ParamList params;
        for (const auto* entry : *entries) {
            // A broken parameter is only left out of its asset.
            if (auto param = assetParamFromDictionary(*entry, asset.get()))
                params.push_back(std::move(param));
        }
        // Set even if every parameter was left out. An empty list is thus a valid answer to a
        // lookup, while an asset without the key is reported as having no params.
        asset->assetParameters = std::move(params);
    }
    return asset;
}

// The order of the reads decides which key is named: with both maxEngineValue and slotID missing,
// only maxEngineValue is reported. The result is null then, and the asset goes on without this
// parameter.
std::shared_ptr<AssetParam> AppDataModel::assetParamFromDictionary(
    const PlatformValue::Dictionary& dictionary, const Asset* parent) const {
    auto param = std::make_shared<AssetParam>();
    EntryReader reader(dictionary, "assetParamFromDictionary");
    reader.requiredNumber("maxEngineValue", param->maxEngineValue);
    reader.requiredNumber("minEngineValue", param->minEngineValue);
    reader.requiredNumber("controlValueMin", param->controlValueMin);
    reader.requiredNumber("controlValueMax", param->controlValueMax);
    reader.requiredNumber("displayValueMax", param->displayValueMax);
    reader.requiredNumber("displayValueMin", param->displayValueMin);
    reader.optionalBoolean("showOffForMinControlValue", param->showOffForMinControlValue);
    reader.optionalBoolean("showOffForMaxControlValue", param->showOffForMaxControlValue);
    reader.requiredNumber("stepValue", param->stepValue);
    reader.requiredInteger("controlTypeIdentifier", param->controlTypeIdentifier);
    reader.requiredInteger("displayCurveIdentifier", param->displayCurveIdentifier);
    reader.requiredString("displayName", param->displayName);
    reader.requiredInteger("imageListIdentifier", param->imageListIdentifier);
    reader.requiredInteger("childCount", param->childCount);
    reader.requiredInteger("indexInParentArray", param->indexInParentArray);
    reader.requiredBoolean("isIntParam", param->isIntParam);
    reader.requiredInteger("paramCurveIdentifier", param->paramCurveIdentifier);
    reader.requiredString("engineID", param->engineID);
    if (!reader.failed()) {
        // Taken only when it is a string with something in it.
        const auto* value = reader.find("parentParamEngineID");
        if (auto text = value ? value->stringValue() : std::nullopt; text && !text->empty())
            param->parentParamEngineID = std::move(*text);
    }
    reader.requiredInteger("slotID", param->slotID);
    reader.requiredInteger("stepCount", param->stepCount);
    reader.requiredInteger("valueDisplayFormatIdentifier", param->valueDisplayFormatIdentifier);
    reader.requiredInteger("valueImageListIdentifier", param->valueImageListIdentifier);
    reader.requiredBoolean("canBeExternallyBound", param->canBeExternallyBound);
    reader.requiredBoolean("constrainEngineValuesByStepValue",
                           param->constrainEngineValuesByStepValue);
    // Checked before the parent is set and the parameter is handed out, so a half-filled one never
    // reaches the tree.
    if (reader.failed()) return nullptr;
    if (const auto* value = reader.find("groupIDOverride")) param->groupIDOverride = value->stringValue();
    param->parentAsset = parent;
    return param;
}

// Tries a file in a catalogue of its own, so the shared one is not touched. No value means that
// nothing was found wrong. A broken parameter counts as a problem here although a normal build
// only leaves it out, because its report reaches the sink all the same.
std::optional<std::string> AppDataModel::problemOf(const std::string& path) {
    std::optional<std::string> problem;
    AppDataModel catalogue;
    // The destructor clears the pointer on every way out, an exception included, and runs before
    // the string it points to is destroyed. The pointer belongs to this thread, which is why the
    // build is called directly and not started in the background.
    struct Sink {
        explicit Sink(std::optional<std::string>& kept) { problemSink = &kept; }
        ~Sink() { problemSink = nullptr; }
        Sink(const Sink&) = delete;
        Sink& operator=(const Sink&) = delete;
    } sink(problem);
    catalogue.build(path);
    // An empty "Categories" array builds without a report, so it is caught here.
    if (!problem && catalogue.theAppDataModel_.empty()) problem = "it holds no category";
    return problem;
}

// Finds the category that holds the asset, then the asset in it. The list returned belongs to the
// tree, so the pointer is good only until the next build or the end of the model. Null comes after
// a report that says which step failed.
const Asset::ParamList* AppDataModel::assetParamsForAssetEngineID(
    const std::string& assetEngineID) const {
    const AssetCategory* found = nullptr;
    for (const auto& category : theAppDataModel()) {
        // The top-level categories are tried in file order and the first hit ends the search, so
        // of two assets with the same engineID the earlier one is used.
        found = searchAssetCategory(*category, assetEngineID);
        if (found) break;
    }
    const std::string notFound =
        "!!!AppDataModel.assetParamsForAssetEngineID: failed to get AssetParams for Asset "
        "engineID " + assetEngineID + "!!!";
    if (!found) {
        report(notFound);
        return nullptr;
    }
    if (!found->assets) {
        report("!!!AppDataModel.assetParamsForAssetEngineID: failed to find the category to "
               "which Asset engineID " + assetEngineID + " belongs!!!");
        return nullptr;
    }
    for (const auto& asset : *found->assets) {
        if (asset->engineID != assetEngineID) continue;
        if (!asset->assetParameters) {
            report("!!!AppDataModel.assetParamsForAssetEngineID: found Asset that matches "
                   "engineID " + assetEngineID + " belongs, but it has no params!!!");
            return nullptr;
        }
        return &*asset->assetParameters;
    }
    report(notFound);
    return nullptr;
}

// Returns the category that holds the asset directly, which may lie several levels below the one
// given. Its own assets are compared before its children are entered.
const AssetCategory* AppDataModel::searchAssetCategory(const AssetCategory& category,
                                                       const std::string& assetEngineID) const {
    if (!category.assets) {
        report("!!!AppDataModel.searchAssetCategory received an AssetCategory with no assets!!!");
        return nullptr;
    }
    for (const auto& asset : *category.assets)
        if (asset->engineID == assetEngineID) return &category;
    if (category.childCategories) {
        for (const auto& child : *category.childCategories)
            if (const auto* found = searchAssetCategory(*child, assetEngineID)) return found;
    }
    return nullptr;
}

// Looks only below the given category, whose own ID is not compared. Each child is followed by its
// whole subtree before the next sibling: with A holding A1, and B beside A, the order is A, A1, B.
// Null, without a report, when no ID matches.
const AssetCategory* AppDataModel::findAssetCategory(const std::string& categoryID,
                                                     const AssetCategory& in) {
    if (!in.childCategories) return nullptr;
    for (const auto& child : *in.childCategories) {
        if (child->categoryID == categoryID) return child.get();
        if (const auto* found = findAssetCategory(categoryID, *child)) return found;
    }
    return nullptr;
}
