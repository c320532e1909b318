/*
 * Builds the chain that a preset conversion runs through and hands its parts to the tests as
 * public members. DeviceWorldOptions is settled first; then the constructor sets the utilities and
 * the definitions to the device, registers them through the guard, edits the name list and builds
 * the symbol table from it. The context comes last and points at that table. ProbeUtils stands in
 * the engine in place of the plain utilities, so a test can watch conversions or replace the
 * transfers.
 */
#pragma once

// Everything a device-state conversion reaches, set up for one device: the family's utilities in
// a fake shared engine, the model definitions of the resource folder (published, or not), and a
// symbol table built from a committed name list, optionally with names appended or left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "FakeEditorEngine.h"
#include "QorEditorLibUtils.h"
#include "RegistrationGuard.h"
#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "ZqBuffer.h"
#include "ZqZeDorModelDefs.h"
#include "TestPaths.h"

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

inline std::vector<uint8_t> bytesOf(const ZqBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// Copies the bit pattern instead of converting the number: 0.5f gives 0x3F000000. Going through
// memcpy avoids reading a float through a pointer of another type.
inline uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The family's utilities with a reserved slot index a test may set and a hook that sees every
// conversion between a preset and a stream (the builder, and each preset-section value read).
class ProbeUtils : public QorEditorLibUtils {
public:
    int32_t getReservedPresetIndex() const override { return reservedIndex; }
    int32_t buildDeviceState(EditorLibrarianPreset* preset, ZqBuffer* out,
                             const SymbolTable* symbols) override {
        // Calling an empty std::function throws, hence the test. The hook runs before the base
        // class does its work, so it sees the preset as it was before the conversion.
        if (onConversion) {
            onConversion();
        }
        return QorEditorLibUtils::buildDeviceState(preset, out, symbols);
    }
    int32_t applyPresetStateValue(EditorLibrarianPreset* preset, int32_t number,
                                  const ZqVariant& value) override {
        if (onConversion) {
            onConversion();
        }
        return QorEditorLibUtils::applyPresetStateValue(preset, number, value);
    }

    // The transfer hooks, taken instead of the librarian service when hookPath is set; each call
    // is noted in hookCalls ("beginRead", "read 3", "endWrite" and so on).
    bool usesObjectTransfer() const override { return !hookPath; }
    int32_t beginSetlistRead() override { return hook("beginRead", beginResult); }
    int32_t endSetlistRead() override { return hook("endRead", endResult); }
    int32_t beginSetlistWrite() override { return hook("beginWrite", beginResult); }
    int32_t endSetlistWrite() override { return hook("endWrite", endResult); }
    int32_t readPresetFromDevice(uint32_t index, EditorLibrarianPreset* preset) override {
        // The name tells which slot was read, "Hooked 3" for index 3. It is set before the result
        // is chosen, so a read that reports failure has changed the preset too.
        preset->setParamValue(ZqVariant(int32_t{2}), ZqVariant("name"),
                              ZqVariant(("Hooked " + std::to_string(index)).c_str()));
        return hook("read " + std::to_string(index), index == failingIndex ? -8210 : 0);
    }
    int32_t writePresetToDevice(uint32_t index, EditorLibrarianPreset*) override {
        return hook("write " + std::to_string(index), index == failingIndex ? -8210 : 0);
    }

    int32_t reservedIndex = -1;
    std::function<void()> onConversion;
    bool hookPath = false;
    int32_t beginResult = 0;
    int32_t endResult = 0;
    // The default is the largest index, so ordinary slots succeed until a test picks one to fail
    // with -8210.
    uint32_t failingIndex = 0xFFFFFFFF;
    std::vector<std::string> hookCalls;

private:
    int32_t hook(const std::string& call, int32_t result) {
        // The call is noted whatever its result, so failed calls keep their place in the order.
        hookCalls.push_back(call);
        return result;
    }
};

struct DeviceWorldOptions {
    bool modelDefs = true;
    const char* table = nullptr;  // name list; null chooses by device
    std::vector<std::string> extraNames;
    // Leaving a name out moves each later name one position down and so changes its symbol; tests
    // should ask sym() and not store numbers.
    std::vector<std::string> droppedNames;
    uint32_t deviceVersion = 0;

    DeviceWorldOptions withoutModelDefs() const { return with([](auto& o) { o.modelDefs = false; }); }
    DeviceWorldOptions withTable(const char* list) const { return with([&](auto& o) { o.table = list; }); }
    DeviceWorldOptions adding(std::vector<std::string> more) const {
        return with([&](auto& o) { o.extraNames.insert(o.extraNames.end(), more.begin(), more.end()); });
    }
    DeviceWorldOptions dropping(const std::string& name) const {
        return with([&](auto& o) { o.droppedNames.push_back(name); });
    }
    DeviceWorldOptions atVersion(uint32_t version) const {
        return with([&](auto& o) { o.deviceVersion = version; });
    }

private:
    // Changes a copy and returns it, so the object called on stays as it was and calls can be
    // chained, as in DeviceWorldOptions().withoutModelDefs().adding(extra).
    template <typename Change>
    DeviceWorldOptions with(Change change) const {
        DeviceWorldOptions copy = *this;
        change(copy);
        return copy;
    }
};

class DeviceWorld {
public:
    explicit DeviceWorld(uint32_t device, DeviceWorldOptions options = {})
        : engine(&utils), device_(device) {
        utils.setDeviceId(device);
        utils.setDeviceVersion(options.deviceVersion);
        if (options.modelDefs) {
            defs = ZqZeDorModelDefs::acquire();
            for (const char* models : {"qor-effects.models", "qor-amps.models"}) {
                // The ASSERT macros of gtest cannot be used in a constructor, so a failure is
                // recorded here and construction goes on.
                EXPECT_TRUE(defs->loadFromJSONText(
                    bufferOf(fileText(std::string(ZQ_RESOURCES) + "/" + models))));
            }
            defs->setDevice(device, options.deviceVersion);
        }
        // defs is still null here when the options leave the model definitions out.
        guard = std::make_unique<RegistrationGuard>(&engine, defs);
        // A table named in the options wins over the device; otherwise the acoustic device gets
        // its own list and the others share the second one.
        const std::string table = options.table != nullptr ? options.table
                                  : device == QorEditorLibUtils::kAcousticDeviceId
                                      ? "XjAMainSymTab"
                                      : "XjMainSymTab";
        EXPECT_TRUE(readNameList(std::string(ZQ_SYMTAB_NAMES) + "/" + table + ".txt", names));
        // Removes each occurrence of the name; a name that is not in the list is passed over
        // without a failure.
        for (const std::string& dropped : options.droppedNames) {
            names.erase(std::remove(names.begin(), names.end(), dropped), names.end());
        }
        // Added names go to the end, after the dropping, so they do not move the symbols of the
        // names already there.
        names.insert(names.end(), options.extraNames.begin(), options.extraNames.end());
        image = buildSymbolTableImage(names);
        EXPECT_EQ(symbols.attach(image.data(), image.size(), false), 0);
        context = DeviceDataContext{device, options.deviceVersion, &symbols};
    }
    ~DeviceWorld() {
        // The guard was given the definitions, so it has to go before they are released. Left to
        // the member destructors, it would go only after this body had run.
        guard.reset();
        if (defs != nullptr) {
            ZqZeDorModelDefs::release();
        }
    }
    // The context points at this object's own symbol table, so a copied world would go on using
    // the table of another.
    DeviceWorld(const DeviceWorld&) = delete;
    DeviceWorld& operator=(const DeviceWorld&) = delete;

    // The symbol of a name: its position in the list.
    uint32_t sym(const std::string& name) const {
        // For a duplicate name the first position counts. A name not in the list records a failure
        // and gives names.size(), which is no name's position.
        const auto at = std::find(names.begin(), names.end(), name);
        EXPECT_NE(at, names.end()) << name;
        return static_cast<uint32_t>(at - names.begin());
    }

    // The default preset of the device, loaded from its resource file.
    std::unique_ptr<EditorLibrarianPreset> defaultPreset() const {
        const std::string text =
            fileText(std::string(ZQ_RESOURCES) + "/" +
                     (device_ == QorEditorLibUtils::kAcousticDeviceId
                          ? "default_preset_acoustic.json"
                          : "default_preset.json"));
        // Created without a device, so that the import takes over the device id written in the
        // file.
        auto preset = std::make_unique<EditorLibrarianPreset>(ZqZeDorPresetV5::kNoDevice, 0);
        EXPECT_EQ(preset->importFromText(text.data(), text.size(), 1, 0), 0);
        return preset;
    }

    // Declared before the engine, which takes its address at construction; members are destroyed
    // in reverse order, so the utilities outlive the engine.
    ProbeUtils utils;
    FakeEditorEngine engine;
    ZqZeDorModelDefs* defs = nullptr;
    std::unique_ptr<RegistrationGuard> guard;
    std::vector<std::string> names;
    // Declared before symbols, which is attached to these bytes, so the image is still there when
    // the table is destroyed.
    std::vector<uint8_t> image;
    SymbolTable symbols;
    DeviceDataContext context;

private:
    uint32_t device_;
};
