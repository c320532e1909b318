#pragma once

// What the engine's presets reach while the fuzz targets of preset files and device state run:
// the family's utilities in a registered engine, the model definitions of the test resources
// published, and the electric vezurozer's symbol table. Made once per process; registered only
// while a target's input runs (Registration), so that other targets sharing the process (the
// corpus replay) see no engine.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "FakeEditorEngine.h"
#include "QorEditorLibUtils.h"
#include "SymbolTable.h"
#include "TestPaths.h"
#include "ZqBuffer.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"

namespace zqfuzz {

class PresetWorld {
public:
    static constexpr uint32_t kDevice = 0x240002;

    static PresetWorld& shared() {
        static PresetWorld* const world = new PresetWorld();  // lives as long as the process
        return *world;
    }

    // Registers the engine and the model definitions for one input.
    class Registration {
    public:
        explicit Registration(PresetWorld& world) {
            ZqZeDorRegistrations::setSharedEngine(&world.engine_);
            ZqZeDorRegistrations::publishModelDefs(world.defs_);
        }
        ~Registration() {
            ZqZeDorRegistrations::setSharedEngine(nullptr);
            ZqZeDorRegistrations::publishModelDefs(nullptr);
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
    };

    const DeviceDataContext& context() const { return context_; }
    bool ready() const { return ready_; }
    static std::string resource(const char* name) {
        std::ifstream in(std::string(ZQ_FUZZ_RESOURCES) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    PresetWorld() : engine_(&utils_) {
        utils_.setDeviceId(kDevice);
        utils_.setDeviceVersion(0);
        defs_ = ZqZeDorModelDefs::acquire();
        bool loaded = true;
        for (const char* models : {"qor-effects.models", "qor-amps.models"}) {
            const std::string text = resource(models);
            ZqBuffer buffer;
            buffer.append(text.data(), text.size());
            loaded = defs_->loadFromJSONText(buffer) && loaded;
        }
        defs_->setDevice(kDevice, 0);
        const std::string table = resource("XjMainSymTab.dat");
        image_.assign(table.begin(), table.end());
        ready_ =
            loaded && !image_.empty() && symbols_.attach(image_.data(), image_.size(), false) == 0;
        context_ = DeviceDataContext{kDevice, 0, &symbols_};
    }

    QorEditorLibUtils utils_;
    FakeEditorEngine engine_;
    ZqZeDorModelDefs* defs_ = nullptr;
    std::vector<uint8_t> image_;
    SymbolTable symbols_;
    DeviceDataContext context_{};
    bool ready_ = false;
};

}  // namespace zqfuzz
