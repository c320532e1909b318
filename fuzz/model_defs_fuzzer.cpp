// The model definitions (zedor/ZqZeDorModelDefs.h): the catalogue of DSP models and their
// parameters, read from a JSON document such as resources/QorFamily.models. The fuzzer's bytes
// are the document.
//
// Properties, against the document as the JSON reader gives it: the document is taken exactly
// when it is a non-empty array; every dictionary entry becomes a model, in document order, and a
// model's ID finds the last entry of that "symbolicID", whose parameters its IDs find (the last
// of each); a parameter's "min", "max" and "default" are stored in its type (integer, float,
// bool); the value constraint gives a value of the parameter's type inside [min, max] when the
// range is not empty, keeps a value already inside it, and takes the default for a value it
// cannot convert; narrowing to a device keeps a subset of the models findable, and narrowing
// back to no device brings every model back.
// Against a model of the rules: the value the constraint gives for each probe, exactly (an
// integer from a bool, an integer of 32 bits or a float rounded half away from zero and
// saturated, then clamped below and above; a float clamped below and then above, where a device
// version from 3.11.1.1 on reads "max_315" when there is one, as a float or else 0; a bool from a
// number, a float above 0.001), also at each bound and a step past it; which models a device
// sees (none of categories 1, 2, 13 and 19 for the device 0x210005; a non-empty "devices" list
// must name the device, at or below the device's version when both are given, a dictionary
// naming none; an entry of "exclude_devices" naming the device hides it unless both versions are
// given and the device's is later), and that an ID finds the last model of it the device sees.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"

namespace {

using Defs = ZqZeDorModelDefs;

std::string str(const ZqString& text) {
    return std::string(text.text(), text.length());
}

std::string idOf(const ZqVariant& entry) {
    const ZqString* text = entry.get("symbolicID").string();
    return text != nullptr ? str(*text) : "";
}

bool isInteger(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
        case kVarUInt32:
        case kVarInt64:
        case kVarUInt64:
            return true;
        default:
            return false;
    }
}

// From this device version on, a float parameter's "max_315" is its maximum.
constexpr uint32_t kMax315Version = 0x03110101u;

// A value the editor hands to the constraint, with what it means as an integer parameter's value
// (a bool as 0 or 1, an integer within 32 bits, a float rounded half away from zero and
// saturated; none for a text or a wider integer) and as a float parameter's (a float, an integer
// as its 32-bit value, 0 past it; none for a bool or a text).
struct Probe {
    ZqVariant value;
    std::optional<int32_t> integer;
    std::optional<float> real;
};

std::vector<Probe> probes() {
    return {{ZqVariant(int32_t{5}), 5, 5.0f},
            {ZqVariant(int32_t{-70000}), -70000, -70000.0f},
            {ZqVariant(uint32_t{3}), 3, 3.0f},
            {ZqVariant(0.5f), 1, 0.5f},
            {ZqVariant(-2.5f), -3, -2.5f},
            {ZqVariant(-1.0e30f), INT32_MIN, -1.0e30f},
            {ZqVariant(1.0e30f), INT32_MAX, 1.0e30f},
            {ZqVariant(true), 1, std::nullopt},
            {ZqVariant(ZqString("12")), std::nullopt, std::nullopt},
            {ZqVariant(int64_t{1} << 40), std::nullopt, 0.0f}};
}

// Probes at a parameter's bounds and a step past each.
void addBoundProbes(std::vector<Probe>& list, const ZqVariant& minimum, const ZqVariant& maximum,
                    int32_t type) {
    if (type == 0) {
        for (const int64_t bound : {int64_t{minimum.toInt32()}, int64_t{maximum.toInt32()}}) {
            for (int64_t step = -1; step <= 1; ++step) {
                const int64_t number = bound + step;
                if (number >= INT32_MIN && number <= INT32_MAX) {
                    const auto value = static_cast<int32_t>(number);
                    list.push_back({ZqVariant(value), value, static_cast<float>(value)});
                }
            }
        }
    } else if (type == 1) {
        for (const ZqVariant* bound : {&minimum, &maximum}) {
            const float number = bound->floatValue();
            for (const float value : {std::nextafter(number, -INFINITY), number,
                                      std::nextafter(number, INFINITY)}) {
                list.push_back({ZqVariant(value), std::nullopt, value});
            }
        }
    }
}

bool sameFloat(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

void checkParam(const Defs::ModelDef& model, const std::string& modelId, const ZqVariant& param) {
    const std::string paramId = idOf(param);
    const std::string where = "model \"" + modelId + "\" parameter \"" + paramId + "\"";
    const int32_t type = param.get("valueType").toInt32();
    const ZqVariant& minimum = param.get("min");
    const ZqVariant& maximum = param.get("max");
    const ZqVariant& fallback = param.get("default");
    const ZqVariant& max315 = param.get("max_315");
    if (type == 0) {
        ZQ_FUZZ_CHECK(isInteger(minimum) && isInteger(maximum) && isInteger(fallback),
                      where + ": an integer parameter's bounds are not integers");
    } else if (type == 1) {
        ZQ_FUZZ_CHECK(minimum.type() == kVarFloat && maximum.type() == kVarFloat &&
                          fallback.type() == kVarFloat,
                      where + ": a float parameter's bounds are not floats");
    } else if (type == 2) {
        ZQ_FUZZ_CHECK(
            minimum.type() == kVarBool && maximum.type() == kVarBool && fallback.type() == kVarBool,
            where + ": a bool parameter's bounds are not bools");
    } else {
        // A text or a type of no kind stores 0 for each.
        for (const ZqVariant* bound : {&minimum, &maximum, &fallback}) {
            ZQ_FUZZ_CHECK(bound->type() == kVarInt32 && bound->toInt32() == 0,
                          where + ": a bound of a parameter of type " + std::to_string(type) +
                              " is not the integer 0");
        }
    }
    std::vector<Probe> list = probes();
    if (type == 2) {
        // A float is true above 0.001 only.
        for (const float value : {0.001f, std::nextafter(0.001f, 1.0f), std::nextafter(0.001f, 0.0f)}) {
            list.push_back({ZqVariant(value), std::nullopt, value});
        }
    }
    addBoundProbes(list, minimum, maximum, type);
    if (type == 1 && max315.type() == kVarFloat) {
        addBoundProbes(list, minimum, max315, type);
    }
    // The versions on either side of the one from which "max_315" counts.
    std::vector<uint32_t> versions = {0};
    if (type == 1 && !max315.isNull()) {
        versions = {0, kMax315Version - 1, kMax315Version, kMax315Version + 1, UINT32_MAX};
    }
    for (const Probe& probe : list) {
        const ZqVariant& value = probe.value;
        for (const uint32_t version : versions) {
            ZqVariant out;
            const bool taken = model.getParamDef(ZqString(paramId.c_str()), value, out, version);
            const std::string said = where + " with a value of type " +
                                     std::to_string(static_cast<int>(value.type())) +
                                     " at version " + std::to_string(version);
            if (type == 0) {
                const int32_t low = minimum.toInt32();
                const int32_t high = maximum.toInt32();
                const int32_t expected = !probe.integer       ? fallback.toInt32()
                                         : *probe.integer < low  ? low
                                         : *probe.integer > high ? high
                                                                 : *probe.integer;
                ZQ_FUZZ_CHECK(taken == probe.integer.has_value() && out.type() == kVarInt32 &&
                                  out.toInt32() == expected,
                              said + ": the integer constraint " + (taken ? "took" : "refused") +
                                  " it as " + std::to_string(out.toInt32()) + ", not " +
                                  std::to_string(expected));
            } else if (type == 1) {
                const float low = minimum.floatValue();
                const ZqVariant& top =
                    version >= kMax315Version && !max315.isNull() ? max315 : maximum;
                const float high = top.type() == kVarFloat ? top.floatValue() : 0.0f;
                float expected = fallback.floatValue();
                if (probe.real) {
                    expected = *probe.real < low ? low : *probe.real > high ? high : *probe.real;
                }
                ZQ_FUZZ_CHECK(taken == probe.real.has_value() && out.type() == kVarFloat &&
                                  sameFloat(out.floatValue(), expected),
                              said + ": the float constraint " + (taken ? "took" : "refused") +
                                  " it as " + std::to_string(out.floatValue()) + ", not " +
                                  std::to_string(expected));
                if (taken && low <= high && value.type() == kVarFloat &&
                    value.floatValue() >= low && value.floatValue() <= high) {
                    ZQ_FUZZ_CHECK(out.floatValue() == value.floatValue(),
                                  said + ": a value in range changed");
                }
            } else if (type == 2) {
                const bool converts =
                    value.type() == kVarBool || value.type() == kVarFloat || isInteger(value);
                const bool expected = !converts                    ? fallback.toBool()
                                      : value.type() == kVarFloat ? value.floatValue() > 0.001f
                                                                  : value.toBool();
                ZQ_FUZZ_CHECK(taken == converts && out.type() == kVarBool &&
                                  out.toBool() == expected,
                              said + ": the bool constraint " + (taken ? "took" : "refused") + " it");
            } else if (type == 3) {
                ZQ_FUZZ_CHECK(taken && out.type() == kVarString, said + ": not a text");
            } else {
                ZQ_FUZZ_CHECK(taken && out.isNull(), said + ": an unknown type gave a value");
            }
        }
    }
}

// A firmware version of a device entry: a text read as a C integer literal ("0x" hexadecimal,
// "0" octal, else decimal), the largest 32-bit number past 32 bits, 0 for anything else.
uint32_t versionOf(const ZqVariant& version) {
    const ZqString* text = version.string();
    if (text == nullptr) {
        return 0;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text->text(), nullptr, 0);
    return errno != 0 || value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Whether a device of a version sees a model (its definition as the document gives it).
bool seenBy(const ZqVariant& model, uint32_t device, uint32_t version) {
    if (device == 0xFFFFFFFFu) {
        return true;
    }
    if (device == 0x210005u) {
        const int32_t category = model.get("category").toInt32();
        if (category == 1 || category == 2 || category == 13 || category == 19) {
            return false;
        }
    }
    // An entry: a number is a device ID without a version, an object its "id" and "version";
    // ID 0 names no device.
    auto names = [&](const ZqVariant& entry, uint32_t& entryVersion) {
        uint32_t id = 0;
        entryVersion = 0;
        if (isInteger(entry)) {
            id = entry.toUInt32();
        } else if (entry.dictionary() != nullptr) {
            id = entry.get("id").toUInt32();
            entryVersion = versionOf(entry.get("version"));
        }
        return id != 0 && id == device;
    };
    bool seen = true;
    const ZqVariant& devices = model.get("devices");
    if (devices.dictionary() != nullptr && devices.count() > 0) {
        seen = false;
    } else if (const ZqVariant::Array* list = devices.array(); list != nullptr && list->count() > 0) {
        seen = false;
        for (uint32_t i = 0; i < list->count() && !seen; ++i) {
            uint32_t entryVersion = 0;
            seen = names((*list)[i], entryVersion) &&
                   (entryVersion == 0 || version == 0 || version >= entryVersion);
        }
    }
    if (const ZqVariant::Array* list = model.get("exclude_devices").array()) {
        for (uint32_t i = 0; i < list->count() && seen; ++i) {
            uint32_t entryVersion = 0;
            if (names((*list)[i], entryVersion)) {
                seen = entryVersion != 0 && version != 0 && version > entryVersion;
            }
        }
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    ZqBuffer text;
    text.append(reinterpret_cast<const char*>(data), size);
    ZqVariant document;
    const bool parsed = ZqVariant::fromJSON(text, document);
    const ZqVariant::Array* entries = parsed ? document.array() : nullptr;
    const bool expected = entries != nullptr && entries->count() > 0;

    Defs* defs = Defs::acquire();
    const bool loaded = defs->loadFromJSONText(text);
    ZQ_FUZZ_CHECK(loaded == expected,
                  std::string("the document was ") + (loaded ? "taken" : "refused"));
    if (!loaded || !expected) {
        ZQ_FUZZ_CHECK(defs->getModelCount() == 0, "a refused document left models");
        Defs::release();
        return 0;
    }
    // The model: dictionary entries in order, the last of each ID found.
    std::vector<const ZqVariant*> models;
    std::map<std::string, size_t> lastOfId;
    for (uint32_t i = 0; i < entries->count(); ++i) {
        if ((*entries)[i].dictionary() != nullptr) {
            lastOfId[idOf((*entries)[i])] = models.size();
            models.push_back(&(*entries)[i]);
        }
    }
    ZQ_FUZZ_CHECK(defs->getModelCount() == models.size(),
                  std::to_string(defs->getModelCount()) + " models of " +
                      std::to_string(models.size()) + " entries");
    for (size_t i = 0; i < models.size() && i < defs->getModelCount(); ++i) {
        ZQ_FUZZ_CHECK(
            idOf(*defs->getModelAt(static_cast<uint32_t>(i))->definition()) == idOf(*models[i]),
            "model " + std::to_string(i) + " is not the document's entry");
    }
    for (const auto& [id, index] : lastOfId) {
        const Defs::ModelDef* model = defs->findModel(ZqString(id.c_str()));
        ZQ_FUZZ_CHECK(model != nullptr && model == defs->getModelAt(static_cast<uint32_t>(index)),
                      "model \"" + id + "\" is not found as its last entry");
        if (model == nullptr) {
            continue;
        }
        const ZqVariant::Array* params = model->definition()->get("params").array();
        std::map<std::string, const ZqVariant*> lastParam;
        for (uint32_t p = 0; params != nullptr && p < params->count(); ++p) {
            if ((*params)[p].dictionary() != nullptr) {
                lastParam[idOf((*params)[p])] = &(*params)[p];
            }
        }
        for (const auto& [paramId, param] : lastParam) {
            const Defs::ParamDef* found = model->findParamDef(ZqString(paramId.c_str()));
            ZQ_FUZZ_CHECK(
                found != nullptr && found->definition() == param,
                "parameter \"" + paramId + "\" of \"" + id + "\" is not found as its last entry");
            checkParam(*model, id, *param);
        }
    }
    // Narrowing to a device and back: the models each device sees, and each ID finding the last
    // of them in the catalogue's order.
    std::map<const ZqVariant*, size_t> indexOf;
    for (size_t i = 0; i < models.size() && i < defs->getModelCount(); ++i) {
        indexOf[defs->getModelAt(static_cast<uint32_t>(i))->definition()] = i;
    }
    const uint32_t total = defs->getModelCount();
    const std::pair<uint32_t, uint32_t> devices[] = {
        {0x240000u, 0x01310000u}, {0x210005u, 0x01310000u}, {0x240001u, 0x0130FFFFu},
        {0x240001u, 0x01310000u}, {0x240001u, 0x01310001u}, {0x240001u, 0},
        {0x240003u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0}};
    for (const auto& [device, version] : devices) {
        defs->setDevice(device, version);
        const uint32_t active = defs->getModelCount();
        const std::string named = "the device " + std::to_string(device) + " of version " +
                                  std::to_string(version);
        ZQ_FUZZ_CHECK(active <= total, "narrowing made models");
        std::set<size_t> seen;
        std::map<std::string, const Defs::ModelDef*> lastSeen;
        for (uint32_t i = 0; i < active; ++i) {
            const Defs::ModelDef* model = defs->getModelAt(i);
            const auto found = indexOf.find(model->definition());
            ZQ_FUZZ_CHECK(found != indexOf.end(), named + " sees a model that is not the catalogue's");
            if (found != indexOf.end()) {
                seen.insert(found->second);
            }
            lastSeen[idOf(*model->definition())] = model;
        }
        ZQ_FUZZ_CHECK(defs->getModelAt(active) == nullptr, named + ": a model past the last");
        for (size_t i = 0; i < models.size(); ++i) {
            const bool sees = seenBy(*models[i], device, version);
            ZQ_FUZZ_CHECK(seen.count(i) == (sees ? 1u : 0u),
                          named + (sees ? " does not see" : " sees") + " model " +
                              std::to_string(i) + " \"" + idOf(*models[i]) + "\"");
        }
        for (const auto& [id, index] : lastOfId) {
            const auto last = lastSeen.find(id);
            const Defs::ModelDef* wanted = last != lastSeen.end() ? last->second : nullptr;
            ZQ_FUZZ_CHECK(defs->findModel(ZqString(id.c_str())) == wanted,
                          named + ": \"" + id + "\" does not find the last model of it seen");
        }
    }
    ZQ_FUZZ_CHECK(defs->getModelCount() == total, "narrowing back to no device lost models");
    Defs::release();
    return 0;
}
