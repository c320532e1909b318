#pragma once

// The catalogue of the vezurozer's DSP models and their parameters, loaded from JSON
// model-definition documents, narrowed to the connected device, and asked what a parameter's
// value must become. One reference-counted instance serves the process. The catalogue owns its
// documents; models and parameters are views into them and live until the instance dies. A spin
// lock guards the model lists and table; loading happens before lookups from other threads.

#include <cstdint>

#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqHashTable.h"
#include "ZqLock.h"
#include "ZqString.h"
#include "ZqVariant.h"

class ZqZeDorModelDefs {
public:
    // One parameter entry of a model document.
    class ParamDef {
    public:
        explicit ParamDef(ZqVariant* definition) : definition_(definition) {}
        // The value under the key in the parameter entry; a shared null variant when absent.
        const ZqVariant& getValue(const char* key) const { return definition_->get(key); }
        const ZqVariant* definition() const { return definition_; }

    private:
        ZqVariant* definition_;
    };

    // One model entry of a model document with its parameters in document order.
    class ModelDef {
    public:
        explicit ModelDef(ZqVariant* definition);
        ~ModelDef();
        ModelDef(const ModelDef&) = delete;
        ModelDef& operator=(const ModelDef&) = delete;

        // The value under the key in the model entry; a shared null variant when absent.
        const ZqVariant& getValue(const char* key) const { return definition_->get(key); }
        const ZqVariant* definition() const { return definition_; }
        // The value constraint: the value converted to the parameter's type and clamped to its
        // range (true), or the converted default (false); false with a null out value for an
        // unknown parameter; true with a null out value for an unknown value type.
        bool getParamDef(const ZqString& paramId, const ZqVariant& value, ZqVariant& out,
                         uint32_t deviceVersion) const;
        // The same on a model that may be null: false with a null out value then.
        static bool getParamDef(const ModelDef* model, const ZqString& paramId,
                                const ZqVariant& value, ZqVariant& out, uint32_t deviceVersion);
        ParamDef* findParamDef(const ZqString& paramId) const;
        void addParam(const ZqString& key, ZqVariant* definition);

    private:
        ZqVariant* definition_;
        ZqArray<ParamDef*> params_{8, 8};
        ZqHashTable<ZqString, ParamDef*> paramsById_{31, ZqHashString};
    };

    // The process-wide instance; the first reference constructs it.
    static ZqZeDorModelDefs* acquire();
    // Drops a reference; the last one destroys the instance. An extra release does nothing.
    static void release();

    virtual ~ZqZeDorModelDefs();
    ZqZeDorModelDefs(const ZqZeDorModelDefs&) = delete;
    ZqZeDorModelDefs& operator=(const ZqZeDorModelDefs&) = delete;

    // Parses and loads one document, adding to what is loaded; false (nothing changed) for text
    // that does not parse, a top level that is not an array, or an empty array.
    bool loadFromJSONText(const ZqBuffer& text);
    // Loads a parsed document, which the catalogue owns from now on whatever the result.
    bool loadFromVariant(ZqVariant* document);

    // Stores the device and moves every model to the active or the inactive list.
    void setDevice(uint32_t deviceId, uint32_t deviceVersion);
    uint32_t getDevice(uint32_t* deviceVersion) const;

    uint32_t getModelCount() const;
    ModelDef* getModelAt(uint32_t index) const;
    ModelDef* findModel(const ZqString& modelId) const;

    bool getParamDef(const ZqString& modelId, const ZqString& paramId, const ZqVariant& value,
                     ZqVariant& out, uint32_t deviceVersion) const;
    ParamDef* findParamDef(const ZqString& modelId, const ZqString& paramId) const;
    bool getParamDefault(const ZqString& modelId, const ZqString& paramId, ZqVariant& out) const;
    uint32_t getParamTweak(const ZqString& modelId, const ZqString& paramId) const;

    // What makes a model ID name no model on a device, whatever device the catalogue is narrowed
    // to now: nothing (`present`, with a model loaded under the ID that exists there), no model
    // loaded under the ID (`undefined`, no model), or what rules out a model loaded under it: the
    // device's hidden categories, its "devices" (`devices`: none of its entries names the device;
    // `unreadableDevices`: an object in the place of the list, or a list with an entry that names no
    // device, such as a text, and no entry that names this one) or its "exclude_devices".
    enum class Absence { present, undefined, category, devices, unreadableDevices, excluded };
    struct AbsenceReason {
        Absence absence = Absence::undefined;
        const ModelDef* model = nullptr;
    };
    AbsenceReason whyAbsent(const ZqString& modelId, uint32_t deviceId, uint32_t deviceVersion) const;

private:
    ZqZeDorModelDefs();

    static Absence exclusionOf(const ModelDef* model, uint32_t deviceId, uint32_t deviceVersion);
    bool isModelActive(const ModelDef* model) const;
    ModelDef* addModel(const ZqString& key, ZqVariant* definition);

    mutable ZqLock lock_;
    ZqArray<ModelDef*> activeModels_{8, 8};
    ZqHashTable<ZqString, ModelDef*> modelsById_{1031, ZqHashString};
    ZqArray<ModelDef*> inactiveModels_{8, 8};
    ZqArray<ZqVariant*> documents_{8, 8};
    uint32_t deviceId_ = 0xFFFFFFFFu;
    uint32_t deviceVersion_ = 0;
};
