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

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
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

// Values the editor hands to the constraint: numbers of each kind, a bool and a text.
std::vector<ZqVariant> probes() {
    return {ZqVariant(int32_t{5}), ZqVariant(int32_t{-70000}), ZqVariant(uint32_t{3}),
            ZqVariant(0.5f),       ZqVariant(-1.0e30f),        ZqVariant(1.0e30f),
            ZqVariant(true),       ZqVariant(ZqString("12")),  ZqVariant(int64_t{1} << 40)};
}

void checkParam(const Defs::ModelDef& model, const std::string& modelId, const ZqVariant& param) {
    const std::string paramId = idOf(param);
    const std::string where = "model \"" + modelId + "\" parameter \"" + paramId + "\"";
    const int32_t type = param.get("valueType").toInt32();
    const ZqVariant& minimum = param.get("min");
    const ZqVariant& maximum = param.get("max");
    const ZqVariant& fallback = param.get("default");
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
    }
    for (const ZqVariant& value : probes()) {
        ZqVariant out;
        const bool taken = model.getParamDef(ZqString(paramId.c_str()), value, out, 0);
        const std::string probe =
            where + " with a value of type " + std::to_string(static_cast<int>(value.type()));
        if (type == 0) {
            const bool converts =
                value.type() == kVarBool || value.type() == kVarFloat ||
                (isInteger(value) &&
                 (value.type() != kVarInt64 ||
                  (value.int64Value() >= INT32_MIN && value.int64Value() <= INT32_MAX)));
            ZQ_FUZZ_CHECK(
                taken == converts && out.type() == kVarInt32,
                probe + ": the integer constraint " + (taken ? "took" : "refused") + " it");
            const int32_t low = minimum.toInt32();
            const int32_t high = maximum.toInt32();
            if (!taken) {
                ZQ_FUZZ_CHECK(out.toInt32() == fallback.toInt32(), probe + ": not the default");
            } else if (low <= high) {
                ZQ_FUZZ_CHECK(out.toInt32() >= low && out.toInt32() <= high,
                              probe + ": " + std::to_string(out.toInt32()) + " outside [" +
                                  std::to_string(low) + ", " + std::to_string(high) + "]");
                if (value.type() == kVarInt32 && value.toInt32() >= low &&
                    value.toInt32() <= high) {
                    ZQ_FUZZ_CHECK(out.toInt32() == value.toInt32(),
                                  probe + ": a value in range changed");
                }
            }
        } else if (type == 1) {
            const bool converts = value.type() == kVarFloat || isInteger(value);
            ZQ_FUZZ_CHECK(taken == converts && out.type() == kVarFloat,
                          probe + ": the float constraint " + (taken ? "took" : "refused") + " it");
            const float low = minimum.floatValue();
            const float high = maximum.floatValue();
            if (taken && !param.get("max_315").isNull()) {
                continue;  // only the version of 3.11.1.1 and later reads that maximum
            }
            if (!taken) {
                ZQ_FUZZ_CHECK(
                    out.floatValue() == fallback.floatValue() ||
                        (std::isnan(out.floatValue()) && std::isnan(fallback.floatValue())),
                    probe + ": not the default");
            } else if (low <= high) {
                ZQ_FUZZ_CHECK(out.floatValue() >= low && out.floatValue() <= high,
                              probe + ": " + std::to_string(out.floatValue()) + " outside [" +
                                  std::to_string(low) + ", " + std::to_string(high) + "]");
                if (value.type() == kVarFloat && value.floatValue() >= low &&
                    value.floatValue() <= high) {
                    ZQ_FUZZ_CHECK(out.floatValue() == value.floatValue(),
                                  probe + ": a value in range changed");
                }
            }
        } else if (type == 2) {
            const bool converts =
                value.type() == kVarBool || value.type() == kVarFloat || isInteger(value);
            ZQ_FUZZ_CHECK(taken == converts && out.type() == kVarBool,
                          probe + ": the bool constraint " + (taken ? "took" : "refused") + " it");
            if (!taken) {
                ZQ_FUZZ_CHECK(out.toBool() == fallback.toBool(), probe + ": not the default");
            }
        } else if (type == 3) {
            ZQ_FUZZ_CHECK(taken && out.type() == kVarString, probe + ": not a text");
        } else {
            ZQ_FUZZ_CHECK(taken && out.isNull(), probe + ": an unknown type gave a value");
        }
    }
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
    // Narrowing to a device and back.
    const uint32_t total = defs->getModelCount();
    for (uint32_t device : {0x240000u, 0x210005u, 0xFFFFFFFFu}) {
        defs->setDevice(device, 0x01310000u);
        const uint32_t active = defs->getModelCount();
        ZQ_FUZZ_CHECK(active <= total, "narrowing made models");
        for (uint32_t i = 0; i < active; ++i) {
            const ZqString id(idOf(*defs->getModelAt(i)->definition()).c_str());
            ZQ_FUZZ_CHECK(defs->findModel(id) != nullptr, "an active model is not found");
        }
    }
    ZQ_FUZZ_CHECK(defs->getModelCount() == total, "narrowing back to no device lost models");
    Defs::release();
    return 0;
}
