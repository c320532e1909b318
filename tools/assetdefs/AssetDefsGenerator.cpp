/*
 * Turns a JSON description of categories, assets and models into two texts: an XML property list
 * of the categories with the parameters their assets show, and a JSON array of models with their
 * parameter ranges. generate() parses the source and gives it to one Generator, which checks and
 * builds in the same pass: standalone models first, then the categories recursively, whose assets
 * may add models of their own. The sets of used IDs span the whole run. The first problem ends it:
 * fail() stores a message with its place, and false travels up through the callers.
 */
#include "AssetDefsGenerator.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "PlatformValue.h"
#include "PropertyList.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace AssetDefs {
namespace {

// These numbers are the "valueType" values of the source and are written unchanged into the
// models' JSON, so renumbering them changes both formats.
enum ValueType : int32_t { kInteger = 0, kFloat = 1, kBool = 2 };

// The catalogue parameter keys a source entry may set itself, with the kind each takes. The
// engine range, the names, the index and isIntParam come from the entry and are not listed.
enum class Kind { Real, Integer, Boolean, String };
// One table serves three places: onlyKeys admits these names for an asset's parameters,
// readShownParam checks the kind and replaces its default, and readAsset refuses them on a
// parameter that has no engine ID. A key added here also needs a default in readShownParam if it
// is to be written when the entry leaves it out.
const std::pair<const char*, Kind> kOverridableKeys[] = {
    {"controlValueMin", Kind::Real},
    {"controlValueMax", Kind::Real},
    {"displayValueMax", Kind::Real},
    {"displayValueMin", Kind::Real},
    {"showOffForMinControlValue", Kind::Boolean},
    {"showOffForMaxControlValue", Kind::Boolean},
    {"stepValue", Kind::Real},
    {"controlTypeIdentifier", Kind::Integer},
    {"displayCurveIdentifier", Kind::Integer},
    {"imageListIdentifier", Kind::Integer},
    {"childCount", Kind::Integer},
    {"paramCurveIdentifier", Kind::Integer},
    {"parentParamEngineID", Kind::String},
    {"slotID", Kind::Integer},
    {"stepCount", Kind::Integer},
    {"valueDisplayFormatIdentifier", Kind::Integer},
    {"valueImageListIdentifier", Kind::Integer},
    {"canBeExternallyBound", Kind::Boolean},
    {"constrainEngineValuesByStepValue", Kind::Boolean},
};

// Curve 5 picks values by control index and always gives 0.0, so no shipped parameter uses it.
constexpr int64_t kLastShippedCurve = 4;

// The variant's integer types are its first six, kVarInt8 to kVarUInt64.
bool isIntegerType(const ZqVariant& value) {
    return value.type() <= kVarUInt64;
}

// Gives no value for anything but a string, which lets callers use it as a type test too. The copy
// goes by length, so it does not stop at a zero character.
std::optional<std::string> textOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    if (text == nullptr || text->text() == nullptr)
        return std::nullopt;
    return std::string(text->text(), text->length());
}

// The double nearest to the float's shortest decimal form, so that 0.1f is written as 0.1 and
// reads back as the same float.
double decimalOf(float value) {
    // 32 characters hold the shortest form of any float, so to_chars cannot run out of room. A
    // plain conversion of 0.1f to double would give 0.10000000149011612 instead of 0.1.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    double result = 0.0;
    std::from_chars(digits, written.ptr, result);
    return result;
}

// A key that is no string becomes empty text, which matches no allowed name, so onlyKeys reports
// it as unknown.
std::string keyText(const ZqVariant& key) {
    return textOf(key).value_or(std::string());
}

// Holds the state of one run. categories and models are complete only after run() returned true;
// after false they may hold part of the result, and error says why. The ID sets are never emptied,
// so each source needs a Generator of its own.
class Generator {
public:
    bool run(const ZqVariant& source);

    PlatformValue::Array categories;
    ZqVariant models{kVarArray};
    std::string error;

private:
    // Once readRange has returned true, min lies below max and fallback lies within them, ends
    // included. A bool gets false and true as its ends, although the source gives it no range.
    struct Range {
        ValueType type = kFloat;
        ZqVariant min, max, fallback;  // in the model's form: int32, float or bool
        int32_t persist = 0;           // the persist key; 0 for none
    };

    // Returns false in every case so that a check can end with "return fail(...)". With where_ at
    // "category synth > asset lead", the message reads "category synth > asset lead: the engine ID
    // is used by another asset".
    bool fail(const std::string& message) {
        error = where_.empty() ? message : where_ + ": " + message;
        return false;
    }
    bool onlyKeys(const ZqVariant& entry, std::initializer_list<const char*> allowed,
                  bool parameter = false);
    bool requireText(const ZqVariant& entry, const char* key, std::string& out);
    bool optionalText(const ZqVariant& entry, const char* key, std::optional<std::string>& out);
    bool optionalInteger(const ZqVariant& entry, const char* key, std::optional<int64_t>& out);

    bool readModel(const ZqVariant& entry);
    bool readCategory(const ZqVariant& entry, int64_t index, std::optional<int64_t> modelCategory,
                      PlatformValue::Dictionary& out);
    bool readAsset(const ZqVariant& entry, int64_t index, std::optional<int64_t> modelCategory,
                   PlatformValue::Dictionary& out);
    // The entries of a parameter list with the named sets spliced in, in order.
    bool expandParams(const ZqVariant& list, std::vector<const ZqVariant*>& out);
    bool readRange(const ZqVariant& entry, Range& range);
    bool readShownParam(const ZqVariant& entry, const Range& range, int64_t index,
                        PlatformValue::Dictionary& out);
    bool addModel(const std::string& id, const std::string& name, int64_t category,
                  ZqVariant params);
    static ZqVariant modelParam(const std::string& id, const Range& range);

    // Borrowed from the source given to run(), like the entries expandParams collects, so the
    // source must outlive the run.
    const ZqVariant* paramSets_ = nullptr;
    // Shared by all categories at every depth, so an engine ID may belong to one asset only,
    // wherever it stands.
    std::set<std::string> assetIDs_;
    std::set<std::string> modelIDs_;
    // The place of the entry being read, used by fail(). The readers put the outer place back only
    // on success, since a failure ends the whole run.
    std::string where_;
};

// Doubles as the type check of an entry: anything but an object fails here, so the readers call it
// before they look up a key. A misspelt key becomes an error instead of being ignored. With
// parameter set, the overridable display keys are admitted as well.
bool Generator::onlyKeys(const ZqVariant& entry, std::initializer_list<const char*> allowed,
                         bool parameter) {
    const ZqVariant::Dictionary* members = entry.dictionary();
    if (members == nullptr)
        return fail("an object is expected");
    for (auto it = members->begin(); !it.atEnd(); ++it) {
        const std::string key = keyText(it.key());
        bool known = false;
        for (const char* name : allowed)
            known = known || key == name;
        if (parameter) {
            for (const auto& [name, kind] : kOverridableKeys)
                known = known || key == name;
        }
        if (!known)
            return fail("unknown key \"" + key + "\"");
    }
    return true;
}

// A missing key fails just as a value of the wrong type does; an empty string passes.
bool Generator::requireText(const ZqVariant& entry, const char* key, std::string& out) {
    std::optional<std::string> text = textOf(entry.get(key));
    if (!text)
        return fail(std::string("\"") + key + "\" must be a string");
    out = std::move(*text);
    return true;
}

bool Generator::optionalText(const ZqVariant& entry, const char* key,
                             std::optional<std::string>& out) {
    const ZqVariant& value = entry.get(key);
    if (value.isNull())
        return true;
    out = textOf(value);
    return out ? true : fail(std::string("\"") + key + "\" must be a string");
}

// A missing key succeeds and leaves out as the caller set it. readCategory and readAsset depend on
// this to keep the model category they inherited.
bool Generator::optionalInteger(const ZqVariant& entry, const char* key,
                                std::optional<int64_t>& out) {
    const ZqVariant& value = entry.get(key);
    if (value.isNull())
        return true;
    if (!isIntegerType(value))
        return fail(std::string("\"") + key + "\" must be an integer");
    // Read as 32 bits, so out never holds more than an int32 despite its wider type.
    out = value.toInt32();
    return true;
}

// Only "categories" is required; "models" and "paramSets" may be missing. paramSets_ has to be set
// before any model or category is read, because expandParams looks set names up in it. Standalone
// models are read first, so they lead the output, and an asset that reuses one's ID is the entry
// reported.
bool Generator::run(const ZqVariant& source) {
    if (!onlyKeys(source, {"categories", "models", "paramSets"}))
        return false;
    paramSets_ = &source.get("paramSets");
    if (!paramSets_->isNull() && paramSets_->dictionary() == nullptr) {
        return fail("\"paramSets\" must be an object");
    }
    const ZqVariant::Array* standalone = source.get("models").array();
    if (!source.get("models").isNull() && standalone == nullptr) {
        return fail("\"models\" must be an array");
    }
    for (uint32_t i = 0; standalone != nullptr && i < standalone->count(); ++i) {
        if (!readModel((*standalone)[i]))
            return false;
    }
    const ZqVariant::Array* list = source.get("categories").array();
    if (list == nullptr)
        return fail("\"categories\" must be an array");
    for (uint32_t i = 0; i < list->count(); ++i) {
        PlatformValue::Dictionary category;
        if (!readCategory((*list)[i], i, std::nullopt, category))
            return false;
        categories.push_back(PlatformValue::dictionary(std::move(category)));
    }
    return true;
}

// Reads a model that belongs to no asset and so appears in the models' JSON only. Its parameters
// need a "symbolicID" and may carry no display keys, since onlyKeys is called without the
// parameter flag. A missing "params" gives a model with an empty list.
bool Generator::readModel(const ZqVariant& entry) {
    std::string id, name;
    if (!onlyKeys(entry, {"symbolicID", "name", "category", "params"}) ||
        !requireText(entry, "symbolicID", id)) {
        return false;
    }
    // The place can be named only once the ID is known; a problem in the keys or the ID itself is
    // reported without one.
    where_ = "model " + id;
    std::optional<int64_t> category;
    if (!requireText(entry, "name", name) || !optionalInteger(entry, "category", category)) {
        return false;
    }
    if (!category)
        return fail("\"category\" must be an integer");
    std::vector<const ZqVariant*> entries;
    if (!expandParams(entry.get("params"), entries))
        return false;
    ZqVariant params(kVarArray);
    for (const ZqVariant* param : entries) {
        std::optional<std::string> symbolicID;
        Range range;
        if (!onlyKeys(*param, {"symbolicID", "valueType", "min", "max", "default", "persist"}) ||
            !optionalText(*param, "symbolicID", symbolicID) || !readRange(*param, range)) {
            return false;
        }
        if (!symbolicID)
            return fail("a parameter needs a \"symbolicID\"");
        params.array()->append(modelParam(*symbolicID, range));
    }
    if (!addModel(id, name, *category, std::move(params)))
        return false;
    where_.clear();
    return true;
}

// Builds one category and, through recursion, all below it. out is filled step by step and is
// usable only when the result is true; the caller then moves it into its own list, so children are
// complete before their parent.
bool Generator::readCategory(const ZqVariant& entry, int64_t index,
                             std::optional<int64_t> modelCategory, PlatformValue::Dictionary& out) {
    std::string id, friendlyName, iconName;
    if (!onlyKeys(entry, {"categoryID", "categoryFriendlyName", "categoryIconName", "modelCategory",
                          "assets", "childCategories"}) ||
        !requireText(entry, "categoryID", id)) {
        return false;
    }
    // Errors above this line still carry the parent's place. The outer text is kept so that the
    // next sibling does not start from this category's place.
    const std::string outer = where_;
    where_ = outer.empty() ? "category " + id : outer + " > category " + id;
    // modelCategory is a by-value parameter that starts as the parent's. A value set here replaces
    // it for this category's assets and children, while siblings still see the parent's.
    if (!requireText(entry, "categoryFriendlyName", friendlyName) ||
        !requireText(entry, "categoryIconName", iconName) ||
        !optionalInteger(entry, "modelCategory", modelCategory)) {
        return false;
    }
    out["categoryID"] = PlatformValue::string(id);
    out["categoryFriendlyName"] = PlatformValue::string(friendlyName);
    out["categoryIconName"] = PlatformValue::string(iconName);
    out["indexInParentArray"] = PlatformValue::integer(index);

    // Every category carries "assets", empty when it holds none itself: the catalogue's search
    // stops at a category without the key instead of descending into its children.
    const ZqVariant& assetsValue = entry.get("assets");
    const ZqVariant::Array* assets = assetsValue.array();
    if (!assetsValue.isNull() && assets == nullptr)
        return fail("\"assets\" must be an array");
    PlatformValue::Array assetList;
    for (uint32_t i = 0; assets != nullptr && i < assets->count(); ++i) {
        PlatformValue::Dictionary asset;
        if (!readAsset((*assets)[i], i, modelCategory, asset))
            return false;
        assetList.push_back(PlatformValue::dictionary(std::move(asset)));
    }
    out["assets"] = PlatformValue::array(std::move(assetList));

    const ZqVariant& childValue = entry.get("childCategories");
    // Unlike "assets", this key is written only when the source has it; an empty array in the
    // source gives an empty one here.
    if (!childValue.isNull()) {
        const ZqVariant::Array* children = childValue.array();
        if (children == nullptr)
            return fail("\"childCategories\" must be an array");
        PlatformValue::Array childList;
        for (uint32_t i = 0; i < children->count(); ++i) {
            PlatformValue::Dictionary child;
            if (!readCategory((*children)[i], i, modelCategory, child))
                return false;
            childList.push_back(PlatformValue::dictionary(std::move(child)));
        }
        out["childCategories"] = PlatformValue::array(std::move(childList));
    }
    where_ = outer;
    return true;
}

// Yields the catalogue entry in out and, when a model category is set here or inherited, also a
// model under the same ID. A parameter with an engine ID goes to the catalogue; with a model
// category, every parameter goes to the model, so one entry can feed both.
bool Generator::readAsset(const ZqVariant& entry, int64_t index,
                          std::optional<int64_t> modelCategory, PlatformValue::Dictionary& out) {
    std::string id, shortName, longName;
    std::optional<std::string> iconName;
    if (!onlyKeys(entry, {"engineID", "friendlyNameShort", "friendlyNameLong", "iconName",
                          "modelCategory", "params"}) ||
        !requireText(entry, "engineID", id)) {
        return false;
    }
    const std::string outer = where_;
    where_ = outer + " > asset " + id;
    if (!requireText(entry, "friendlyNameShort", shortName) ||
        !requireText(entry, "friendlyNameLong", longName) ||
        !optionalText(entry, "iconName", iconName) ||
        !optionalInteger(entry, "modelCategory", modelCategory)) {
        return false;
    }
    if (!assetIDs_.insert(id).second)
        return fail("the engine ID is used by another asset");
    out["engineID"] = PlatformValue::string(id);
    out["friendlyNameShort"] = PlatformValue::string(shortName);
    out["friendlyNameLong"] = PlatformValue::string(longName);
    if (iconName)
        out["iconName"] = PlatformValue::string(*iconName);
    out["indexInParentArray"] = PlatformValue::integer(index);

    std::vector<const ZqVariant*> entries;
    if (!expandParams(entry.get("params"), entries))
        return false;
    PlatformValue::Array shown;
    ZqVariant params(kVarArray);
    // Local to this asset: two assets may show parameters with the same engine ID, but one asset
    // may not show it twice.
    std::set<std::string> shownIDs;
    for (const ZqVariant* param : entries) {
        std::optional<std::string> engineID, symbolicID;
        Range range;
        if (!onlyKeys(
                *param,
                {"engineID", "symbolicID", "displayName", "valueType", "min", "max", "default", "persist"},
                true) ||
            !optionalText(*param, "engineID", engineID) ||
            !optionalText(*param, "symbolicID", symbolicID) || !readRange(*param, range)) {
            return false;
        }
        if (!engineID && !symbolicID) {
            return fail("a parameter needs an \"engineID\" or a \"symbolicID\"");
        }
        // Without a model a symbolic ID would name nothing, and a parameter lacking an engine ID
        // would appear in neither output.
        if (!modelCategory && (!engineID || symbolicID)) {
            return fail("an asset without a model shows every parameter under its engine ID");
        }
        // The symbolic ID wins in the model: a parameter with engine ID "cutoff" and symbolic ID
        // "freq" is shown as "cutoff" and enters the model as "freq". Without a symbolic ID both
        // use "cutoff".
        if (modelCategory) {
            params.array()->append(modelParam(symbolicID ? *symbolicID : *engineID, range));
        }
        if (engineID) {
            if (!shownIDs.insert(*engineID).second) {
                return fail("parameter " + *engineID + " is listed twice");
            }
            PlatformValue::Dictionary shownParam;
            // The index counts shown parameters only, so those of the model alone leave no gap: if
            // the second of three has no engine ID, the others get 0 and 1.
            if (!readShownParam(*param, range, static_cast<int64_t>(shown.size()), shownParam)) {
                return false;
            }
            shown.push_back(PlatformValue::dictionary(std::move(shownParam)));
        } else if (param->dictionary() != nullptr) {
            // onlyKeys admitted the display keys before it was known whether the parameter is
            // shown. They are refused here because nothing would read them.
            for (const auto& [name, kind] : kOverridableKeys) {
                if (!param->get(name).isNull()) {
                    return fail("a parameter of the model only takes no \"" + std::string(name) +
                                "\"");
                }
            }
        }
    }
    out["assetParameters"] = PlatformValue::array(std::move(shown));
    // The model takes the asset's long name as its name. This comes before where_ is restored, so
    // a clash of model or parameter IDs is reported with the asset's place.
    if (modelCategory && !addModel(id, longName, *modelCategory, std::move(params))) {
        return false;
    }
    where_ = outer;
    return true;
}

// Collects pointers into the source and copies no entry. A string names a set and an object stands
// for itself: with "common" holding X and Y, the list ["common", A] gives X, Y, A. A missing list
// gives no parameters and is no error.
bool Generator::expandParams(const ZqVariant& list, std::vector<const ZqVariant*>& out) {
    if (list.isNull())
        return true;
    const ZqVariant::Array* items = list.array();
    if (items == nullptr)
        return fail("\"params\" must be an array");
    for (uint32_t i = 0; i < items->count(); ++i) {
        const ZqVariant& item = (*items)[i];
        if (std::optional<std::string> setName = textOf(item)) {
            const ZqVariant::Array* set = paramSets_->dictionary() != nullptr
                                              ? paramSets_->get(setName->c_str()).array()
                                              : nullptr;
            if (set == nullptr)
                return fail("no parameter set \"" + *setName + "\"");
            // Sets are opened one level deep. A string inside a set is passed on as it is and then
            // fails in the caller's onlyKeys, which expects an object.
            for (uint32_t j = 0; j < set->count(); ++j)
                out.push_back(&(*set)[j]);
        } else {
            out.push_back(&item);
        }
    }
    return true;
}

// Checks the values of one parameter and converts them to the type its "valueType" names. Models
// and assets both use it, and it runs before modelParam and readShownParam, which rely on the
// range without checking it again.
bool Generator::readRange(const ZqVariant& entry, Range& range) {
    // Used in messages only: the engine ID if there is one, else the symbolic ID, else "?",
    // because the callers test for a missing ID only after this call.
    const std::string id =
        textOf(entry.get("engineID")).value_or(textOf(entry.get("symbolicID")).value_or("?"));
    const auto bad = [&](const std::string& message) {
        return fail("parameter " + id + ": " + message);
    };
    const ZqVariant& persist = entry.get("persist");
    if (!persist.isNull()) {
        // 0 is refused because Range uses it for "no persist key", and modelParam would then leave
        // the key out.
        if (!isIntegerType(persist) || persist.toInt32() < 1) {
            return bad("\"persist\" must be a positive integer");
        }
        range.persist = persist.toInt32();
    }
    const ZqVariant& type = entry.get("valueType");
    // The bounds test has to precede the cast below, which is meaningful only for 0 to 2.
    if (!isIntegerType(type) || type.toInt32() < kInteger || type.toInt32() > kBool) {
        return bad("\"valueType\" must be 0 (integer), 1 (float) or 2 (bool)");
    }
    range.type = static_cast<ValueType>(type.toInt32());
    const ZqVariant& min = entry.get("min");
    const ZqVariant& max = entry.get("max");
    const ZqVariant& fallback = entry.get("default");
    if (range.type == kBool) {
        if (fallback.type() != kVarBool || !min.isNull() || !max.isNull()) {
            return bad("a bool takes a bool \"default\" and no range");
        }
        // Bools exist in models only: the catalogue describes a shown parameter by isIntParam,
        // which can tell an integer from a float but has no third state.
        if (!entry.get("engineID").isNull()) {
            return bad("a parameter the asset shows is an integer or a float");
        }
        range.min = ZqVariant(false);
        range.max = ZqVariant(true);
        range.fallback = fallback;
        return true;
    }
    if (range.type == kInteger) {
        if (!isIntegerType(min) || !isIntegerType(max) || !isIntegerType(fallback)) {
            return bad("\"min\", \"max\" and \"default\" of an integer must be integers");
        }
        range.min = ZqVariant(min.toInt32());
        range.max = ZqVariant(max.toInt32());
        range.fallback = ZqVariant(fallback.toInt32());
    } else {
        // A float parameter also takes integers, so "min": 0 and "max": 1 are stored as 0.0 and
        // 1.0. Both ends and the default thus share one type, for the comparisons below and for
        // the output.
        const auto number = [](const ZqVariant& value) -> std::optional<float> {
            if (value.type() == kVarFloat)
                return value.floatValue();
            if (isIntegerType(value))
                return static_cast<float>(value.toInt32());
            return std::nullopt;
        };
        const auto low = number(min), high = number(max), initial = number(fallback);
        if (!low || !high || !initial) {
            return bad("\"min\", \"max\" and \"default\" of a float must be numbers");
        }
        range.min = ZqVariant(*low);
        range.max = ZqVariant(*high);
        range.fallback = ZqVariant(*initial);
    }
    // Equal ends are refused too, so a range holds at least two values. The default may sit on
    // either end: 0 to 10 with default 10 passes, 5 to 5 does not.
    if (ZqVariant::compare(range.min, range.max) >= 0)
        return bad("\"min\" must lie below \"max\"");
    if (ZqVariant::compare(range.fallback, range.min) < 0 ||
        ZqVariant::compare(range.fallback, range.max) > 0) {
        return bad("\"default\" lies outside the range");
    }
    return true;
}

// Works in three steps whose order matters: the keys taken from the entry and its range, then a
// default for each display key, then the entry's own values over those defaults. A bool never gets
// here, because readRange refuses one that has an engine ID.
bool Generator::readShownParam(const ZqVariant& entry, const Range& range, int64_t index,
                               PlatformValue::Dictionary& out) {
    std::string engineID, displayName;
    if (!requireText(entry, "engineID", engineID) ||
        !requireText(entry, "displayName", displayName)) {
        return false;
    }
    const bool isInt = range.type == kInteger;
    // Engine and display values are written as reals even for an integer parameter; floats pass
    // through decimalOf to keep their short decimal form.
    const auto real = [](const ZqVariant& value) {
        return PlatformValue::real(value.type() == kVarFloat ? decimalOf(value.floatValue())
                                                             : value.toInt32());
    };
    out["engineID"] = PlatformValue::string(engineID);
    out["displayName"] = PlatformValue::string(displayName);
    out["indexInParentArray"] = PlatformValue::integer(index);
    out["isIntParam"] = PlatformValue::boolean(isInt);
    out["minEngineValue"] = real(range.min);
    out["maxEngineValue"] = real(range.max);
    // Defaults of the display keys; the entry may set any of them itself.
    out["controlValueMin"] = PlatformValue::real(0.0);
    out["controlValueMax"] = PlatformValue::real(1.0);
    out["displayValueMin"] = real(range.min);
    out["displayValueMax"] = real(range.max);
    out["showOffForMinControlValue"] = PlatformValue::boolean(false);
    out["showOffForMaxControlValue"] = PlatformValue::boolean(false);
    // An integer parameter moves in steps of 1 and is by default constrained to them; a float gets
    // step 0.0 and no constraint.
    out["stepValue"] = PlatformValue::real(isInt ? 1.0 : 0.0);
    out["controlTypeIdentifier"] = PlatformValue::integer(0);  // a knob
    out["displayCurveIdentifier"] = PlatformValue::integer(0);
    out["imageListIdentifier"] = PlatformValue::integer(-1);
    out["childCount"] = PlatformValue::integer(0);
    out["paramCurveIdentifier"] = PlatformValue::integer(0);
    out["parentParamEngineID"] = PlatformValue::string("");
    out["slotID"] = PlatformValue::integer(-1);
    // Both ends count: 0 to 10 gives 11 steps. The subtraction is done in 64 bits because the
    // distance between two int32 values can exceed an int32. A float has no steps and gets 0.
    out["stepCount"] =
        PlatformValue::integer(isInt ? int64_t{range.max.toInt32()} - range.min.toInt32() + 1 : 0);
    out["valueDisplayFormatIdentifier"] = PlatformValue::integer(0);
    out["valueImageListIdentifier"] = PlatformValue::integer(-1);
    out["canBeExternallyBound"] = PlatformValue::boolean(true);
    out["constrainEngineValuesByStepValue"] = PlatformValue::boolean(isInt);

    // A key the entry leaves out keeps its default. A given value must match the kind in the
    // table, except that a Real also accepts an integer; this keeps each key's type in the
    // property list the same whether it was overridden or not.
    for (const auto& [name, kind] : kOverridableKeys) {
        const ZqVariant& value = entry.get(name);
        if (value.isNull())
            continue;
        const std::string key = std::string("parameter ") + engineID + ": \"" + name + "\"";
        switch (kind) {
            case Kind::Real:
                if (value.type() == kVarFloat) {
                    out[name] = PlatformValue::real(decimalOf(value.floatValue()));
                } else if (isIntegerType(value)) {
                    out[name] = PlatformValue::real(value.toInt32());
                } else {
                    return fail(key + " must be a number");
                }
                break;
            case Kind::Integer:
                if (!isIntegerType(value))
                    return fail(key + " must be an integer");
                out[name] = PlatformValue::integer(value.toInt32());
                break;
            case Kind::Boolean:
                if (value.type() != kVarBool)
                    return fail(key + " must be a bool");
                out[name] = PlatformValue::boolean(value.toBool());
                break;
            case Kind::String:
                if (!textOf(value))
                    return fail(key + " must be a string");
                out[name] = PlatformValue::string(*textOf(value));
                break;
        }
    }
    // Checked on the finished dictionary, after the overrides, so the value tested is the one that
    // will be written. Curve 4 passes, 5 and -1 fail.
    const int64_t curve = out["paramCurveIdentifier"].integerValue();
    if (curve < 0 || curve > kLastShippedCurve) {
        return fail("parameter " + engineID + ": \"paramCurveIdentifier\" must lie from 0 to 4");
    }
    if (out["controlTypeIdentifier"].integerValue() < 0) {
        return fail("parameter " + engineID + ": \"controlTypeIdentifier\" must not be negative");
    }
    return true;
}

// The form of a parameter in the models' JSON, shared by standalone models and assets. The values
// keep the type readRange gave them, so integers, floats and bools are written as such.
ZqVariant Generator::modelParam(const std::string& id, const Range& range) {
    ZqVariant param(kVarDictionary);
    param["symbolicID"] = ZqVariant(id.c_str());
    param["valueType"] = ZqVariant(int32_t{range.type});
    param["min"] = range.min;
    param["max"] = range.max;
    param["default"] = range.fallback;
    // A parameter without a persist key gets no "persist" member at all, rather than a 0.
    if (range.persist != 0) {
        param["persist"] = ZqVariant(range.persist);
    }
    return param;
}

// Both kinds of model end up here, so an asset whose engine ID equals a standalone model's ID is
// caught as a duplicate.
bool Generator::addModel(const std::string& id, const std::string& name, int64_t category,
                         ZqVariant params) {
    if (!modelIDs_.insert(id).second)
        return fail("the model " + id + " is defined twice");
    std::set<std::string> paramIDs;
    // Checks the final list, after sets were spliced in and engine IDs stood in for missing
    // symbolic IDs, so a parameter that comes both from a set and from the entry itself is found.
    for (uint32_t i = 0; i < params.count(); ++i) {
        const std::string paramID = keyText((*params.array())[i].get("symbolicID"));
        if (!paramIDs.insert(paramID).second) {
            return fail("the model has parameter " + paramID + " twice");
        }
    }
    ZqVariant model(kVarDictionary);
    model["symbolicID"] = ZqVariant(id.c_str());
    model["name"] = ZqVariant(name.c_str());
    // The cast loses nothing, because the category was read through optionalInteger, which yields
    // 32-bit values.
    model["category"] = ZqVariant(static_cast<int32_t>(category));
    model["params"] = std::move(params);
    models.array()->append(model);
    return true;
}

}  // namespace

// Empties out first and fills it only at the very end, so a failed call never leaves half a result
// in it. error is written on failure only; after success it still holds whatever the caller had in
// it.
bool generate(const std::string& sourceText, Output& out, std::string& error) {
    out = Output();
    ZqBuffer text;
    ZqVariant source;
    ZqString parseError;
    if (!text.append(sourceText.data(), sourceText.size()) ||
        !ZqVariant::fromJSON(text, source, &parseError)) {
        // If the append fails, no parser has run to give a reason. The null test matters because
        // joining a null pointer to a std::string is undefined.
        const char* reason = parseError.text();
        error = std::string("the source is no JSON: ") + (reason != nullptr ? reason : "");
        return false;
    }
    Generator generator;
    if (!generator.run(source)) {
        error = generator.error;
        return false;
    }
    PlatformValue root = PlatformValue::dictionary(
        {{"Categories", PlatformValue::array(std::move(generator.categories))}});
    Output result;
    ZqBuffer json;
    // Both texts go into a local Output, so if either cannot be written, the caller gets neither.
    if (PropertyList::writeXML(root, result.assetDefsPlist) != PropertyList::Status::Ok ||
        !generator.models.toJSON(json)) {
        error = "the output cannot be written";
        return false;
    }
    result.modelsJson.assign(reinterpret_cast<const char*>(json.data()), json.length());
    result.modelsJson += '\n';
    out = std::move(result);
    return true;
}

}  // namespace AssetDefs
