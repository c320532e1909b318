#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The simulated vezurozer's fixture files (symbol tables, model definitions, default presets),
// compiled into the library from the test data folder so that nothing reads the source tree at
// run time. Read-only data, safe from any thread.
struct QorSimFixtureFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

extern const QorSimFixtureFile kQorSimFixtureFiles[];
extern const unsigned kQorSimFixtureFileCount;

// The bytes of the fixture file of that name; empty for a name that is not one.
inline std::vector<uint8_t> qorSimFixtureBytes(std::string_view name) {
    for (unsigned i = 0; i < kQorSimFixtureFileCount; ++i) {
        if (name == kQorSimFixtureFiles[i].name) {
            const unsigned char* bytes = kQorSimFixtureFiles[i].bytes;
            return std::vector<uint8_t>(bytes, bytes + kQorSimFixtureFiles[i].size);
        }
    }
    return {};
}
