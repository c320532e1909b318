// The bridge's second reader of the device-connection file ("deviceConnection.json"): the value
// "lastConnectedDeviceID" that the screens read (bridge/LastConnectedDevice.h), beside the
// engine's own reading of the same file at its start (engine/EditorLibrarian.cpp).
//
// Properties: the bridge hands out the 32 bits of what the engine reads, for every file: the
// default device (0x240002) for a file that is missing, over 64 KiB or no JSON, else the file's
// "lastDeviceID" as an unsigned 32-bit number (0 without one, for a negative number, a float or
// one past 32 bits); and both agree with that model. Reading never changes the file. An empty
// input stands for no file; an input that begins with 0xFF for the rest padded with spaces to
// one byte past the readers' limit, one that begins with 0xFE for the rest padded to the limit.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "DeviceSpecificEngineIntegratorUtils.h"
#include "EditorLibrarian.h"
#include "FuzzSupport.h"
#include "LastConnectedDevice.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDefaultDevice = 0x240002;
constexpr size_t kFileLimit = size_t{64} << 10;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct World {
    fs::path resources;
    fs::path file;
    ZqString bridgePath;
};

World& world() {
    static World* const shared = [] {
        auto* made = new World;
        const char* temporary = std::getenv("TMPDIR");
        made->resources = fs::path(temporary != nullptr ? temporary : "/tmp") /
                          ("last-device-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made->resources);
        made->file = QorEditorLibUtils().getDeviceConnectionFilePath().text();
        made->bridgePath = DeviceSpecificEngineIntegratorUtils(nullptr).deviceConnectionFilePath();
        fs::create_directories(made->file.parent_path());
        return made;
    }();
    return *shared;
}

// The engine's last device, as a new engine reads it at its start.
uint32_t engineLastDevice(const World& w) {
    auto* engine = new EditorLibrarian(new QorEditorLibUtils());
    ZQ_FUZZ_CHECK(engine->Initialize(ZqString(w.resources.string().c_str())) == 0,
                  "Initialize failed");
    const uint32_t device = engine->lastDeviceId();
    delete engine;
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const World& w = world();
    ZQ_FUZZ_CHECK(std::string(w.bridgePath.text()) == w.file.string(),
                  "the bridge reads \"" + std::string(w.bridgePath.text()) +
                      "\", the engine writes \"" + w.file.string() + "\"");
    std::error_code error;
    fs::remove(w.file, error);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] == 0xFF || data[0] == 0xFE)) {
        const size_t length = kFileLimit + (data[0] == 0xFF ? 1 : 0);
        bytes.erase(0, 1);
        if (bytes.size() < length) {
            bytes.append(length - bytes.size(), ' ');
        }
    }
    if (size > 0) {
        std::ofstream out(w.file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const int32_t bridge = readLastConnectedDeviceID(w.bridgePath, kDefaultDevice);
    const uint32_t engine = engineLastDevice(w);
    if (size > 0) {
        ZQ_FUZZ_CHECK(readFile(w.file) == bytes, "reading the file changed it");
    }

    uint32_t expected = kDefaultDevice;
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant parsed;
    if (size > 0 && bytes.size() <= kFileLimit && ZqVariant::fromJSON(text, parsed)) {
        expected = parsed.get("lastDeviceID").toUInt32();
    }
    ZQ_FUZZ_CHECK(bridge == static_cast<int32_t>(engine),
                  "the bridge reads " + std::to_string(bridge) + ", the engine " +
                      std::to_string(engine));
    ZQ_FUZZ_CHECK(engine == expected, "the engine reads " + std::to_string(engine) +
                                          " instead of " + std::to_string(expected));
    fs::remove(w.file, error);
    return 0;
}
