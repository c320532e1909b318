#pragma once

// What the engine's presets reach while the fuzz targets of preset files and device state run:
// the family's utilities in a registered engine, the model definitions of the test resources
// published, and the electric vezurozer's symbol table. The engine and the table are made once
// per process; in the corpus replay the engine is registered, and the process-wide model
// definitions are acquired, loaded and published, only while a target's input runs
// (Registration), so that other targets sharing the process (the model definitions' own target)
// find neither.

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

    // Registers the engine and loads and publishes the model definitions for one input. A
    // libFuzzer binary runs one target in its process: there the first input's registration
    // stays for the process (the inputs only read the definitions), which saves loading the
    // catalogues for every input. The corpus replay (ZQ_FUZZ_SHARED_PROCESS) undoes it after
    // each input, so that the other targets in its process find no engine and no models.
    class Registration {
    public:
        explicit Registration(PresetWorld& world) : world_(world) {
            if (!world.registered_) {
                world.registered_ = true;
                world.defs_ = ZqZeDorModelDefs::acquire();
                world.loaded_ = true;
                for (const std::string* models : {&world.effects_, &world.amps_}) {
                    ZqBuffer buffer;
                    buffer.append(models->data(), models->size());
                    world.loaded_ = world.defs_->loadFromJSONText(buffer) && world.loaded_;
                }
                ZqZeDorRegistrations::setSharedEngine(&world.engine_);
                ZqZeDorRegistrations::publishModelDefs(world.defs_);
            }
            world.defs_->setDevice(kDevice, 0);
        }
        ~Registration() {
#ifdef ZQ_FUZZ_SHARED_PROCESS
            ZqZeDorRegistrations::setSharedEngine(nullptr);
            ZqZeDorRegistrations::publishModelDefs(nullptr);
            ZqZeDorModelDefs::release();
            world_.defs_ = nullptr;
            world_.registered_ = false;
#endif
        }
        bool loaded() const {
            return world_.loaded_;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        PresetWorld& world_;
    };

    const DeviceDataContext& context() const {
        return context_;
    }
    bool ready() const {
        return ready_;
    }
    static std::string resource(const char* name) {
        std::ifstream in(std::string(ZQ_FUZZ_RESOURCES) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    PresetWorld()
        : engine_(&utils_),
          effects_(resource("qor-effects.models")),
          amps_(resource("qor-amps.models")) {
        utils_.setDeviceId(kDevice);
        utils_.setDeviceVersion(0);
        const std::string table = resource("XjMainSymTab.dat");
        image_.assign(table.begin(), table.end());
        ready_ = !effects_.empty() && !amps_.empty() && !image_.empty() &&
                 symbols_.attach(image_.data(), image_.size(), false) == 0;
        context_ = DeviceDataContext{kDevice, 0, &symbols_};
    }

    QorEditorLibUtils utils_;
    FakeEditorEngine engine_;
    std::string effects_;
    std::string amps_;
    std::vector<uint8_t> image_;
    SymbolTable symbols_;
    DeviceDataContext context_{};
    bool ready_ = false;
    ZqZeDorModelDefs* defs_ = nullptr;
    bool registered_ = false;
    bool loaded_ = false;
};

}  // namespace zqfuzz
