// The device-connection file ("deviceConnection.json" in the application-support folder), which
// the engine writes when a device connects and reads at Initialize to choose the device of its
// offline edit buffer (engine/EditorLibrarian.cpp, readLastDeviceId).
//
// Properties: the engine never writes the file while it reads it (the bytes stay as they were);
// the last device is the default (0x240002) for a file that is missing, larger than 64 KiB or no
// JSON, else the file's "lastDeviceID" as an unsigned 32-bit number (0 without one); the offline
// edit buffer exists under "OFFLINE" whatever the file holds; and the device read, written back
// as the engine's connection writes it, reads back as the same device. An empty input stands for
// no file; an input that begins with 0xFF (which no UTF-8 text holds) for the rest padded with
// spaces to one byte past the reader's limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

#include "EditorLibrarian.h"
#include "FuzzSupport.h"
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

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One engine for the process, initialised again for every input from an empty resource folder
// (no model definitions, no default preset: the offline edit buffer stays empty, quickly).
struct World {
    fs::path resources;
    fs::path file;
};

World& world() {
    static World* const shared = [] {
        auto* made = new World;
        const char* temporary = std::getenv("TMPDIR");
        made->resources = fs::path(temporary != nullptr ? temporary : "/tmp") /
                          ("device-connection-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made->resources);
        made->file = QorEditorLibUtils().getDeviceConnectionFilePath().text();
        fs::create_directories(made->file.parent_path());
        return made;
    }();
    return *shared;
}

// Initialises a new engine with the file as it is and answers its last device; checks the
// offline edit buffer.
uint32_t lastDeviceAtStart(const World& w) {
    auto* engine = new EditorLibrarian(new QorEditorLibUtils());
    ZQ_FUZZ_CHECK(engine->Initialize(ZqString(w.resources.string().c_str())) == 0,
                  "Initialize failed");
    const uint32_t device = engine->lastDeviceId();
    EditBufferContext* offline = engine->activeEditBuffer();
    ZQ_FUZZ_CHECK(offline != nullptr && engine->findEditBuffer(ZqString("OFFLINE")) == offline,
                  "no offline edit buffer");
    delete engine;
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const World& w = world();
    std::error_code error;
    fs::remove(w.file, error);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == 0xFF) {
        bytes.erase(0, 1);
        if (bytes.size() <= kFileLimit) {
            bytes.append(kFileLimit + 1 - bytes.size(), ' ');
        }
    }
    if (size > 0) {
        writeFile(w.file, bytes);
    }

    const uint32_t device = lastDeviceAtStart(w);
    if (size > 0) {
        ZQ_FUZZ_CHECK(readFile(w.file) == bytes, "reading the file changed it");
    } else {
        ZQ_FUZZ_CHECK(!fs::exists(w.file, error), "reading no file made one");
    }

    uint32_t expected = kDefaultDevice;
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant parsed;
    if (size > 0 && bytes.size() <= kFileLimit && ZqVariant::fromJSON(text, parsed)) {
        expected = parsed.get("lastDeviceID").toUInt32();
    }
    ZQ_FUZZ_CHECK(device == expected, "last device " + std::to_string(device) + " instead of " +
                                          std::to_string(expected));

    // As the engine's connection remembers a device.
    ZqVariant remembered(kVarDictionary);
    remembered["lastDeviceID"] = ZqVariant(device);
    ZqBuffer written;
    ZQ_FUZZ_CHECK(remembered.toJSON(written), "the device cannot be written");
    writeFile(w.file, std::string(reinterpret_cast<const char*>(written.data()), written.length()));
    const uint32_t again = lastDeviceAtStart(w);
    ZQ_FUZZ_CHECK(again == device, "device " + std::to_string(device) + " was written and read as " +
                                       std::to_string(again));
    fs::remove(w.file, error);
    return 0;
}
