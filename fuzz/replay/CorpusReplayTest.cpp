// Replays every file of every fuzz target's corpus through the target, as CI does on each change:
// a file listed in fuzz/known.txt (a fault found but not yet fixed) is skipped, every other file
// must pass the target's checks with no sanitizer report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TestPaths.h"

// Expands one list, FuzzTargets.inc, twice: into declarations of the entry points, then into the
// table of names and functions that the parameterized test runs over. For each target the test
// gathers the files of its corpus folder, leaves out those knownFaults() returns and hands the
// bytes of the others to the entry point. The fixture's handler turns messages it receives into
// gtest failures, and a last test holds the fault list to the corpus.
#define ZQ_FUZZ_TARGET(name) extern "C" int zqFuzz_##name(const uint8_t* data, size_t size);
#include "FuzzTargets.inc"
#undef ZQ_FUZZ_TARGET

namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

const Target kTargets[] = {
#define ZQ_FUZZ_TARGET(name) {#name, zqFuzz_##name},
#include "FuzzTargets.inc"
#undef ZQ_FUZZ_TARGET
};

// gtest finds this by its name and signature when it prints a parameter; without it the struct
// would print as raw bytes.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

const std::filesystem::path kCorpus = ZQ_FUZZ_CORPUS;

// "<target>/<file>" to the title of the issue that will fix it.
std::map<std::string, std::string> knownFaults() {
    std::map<std::string, std::string> known;
    std::ifstream file(ZQ_FUZZ_KNOWN);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string entry;
        fields >> entry;
        std::string title;
        // The first word is the key and the rest the title: "a/b Wrong length" gives "a/b" and
        // "Wrong length". With nothing after the key the title stays empty, which the last test
        // reports.
        std::getline(fields >> std::ws, title);
        known[entry] = title;
    }
    return known;
}

void recordFailure(const char* file, int line, const std::string& message) {
    ADD_FAILURE_AT(file, line) << message;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() {
        zqfuzz::hostProvidesEnvironment();
        zqfuzz::setFailureHandler(recordFailure);
    }
    static void TearDownTestSuite() { zqfuzz::setFailureHandler(nullptr); }
};

TEST_P(CorpusReplay, everyFileHoldsTheTargetsProperties) {
    const Target& target = GetParam();
    const std::filesystem::path folder = kCorpus / target.name;
    // Must come before the iterator, which throws on a missing folder.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << "no corpus for " << target.name;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting replays the files in the same order on each run.
    std::sort(files.begin(), files.end());
    const std::map<std::string, std::string> known = knownFaults();
    int replayed = 0;
    for (const auto& path : files) {
        const std::string name = std::string(target.name) + "/" + path.filename().string();
        if (known.count(name) != 0) {
            continue;
        }
        SCOPED_TRACE(name);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        target.run(bytes.data(), bytes.size());
        ++replayed;
    }
    // Without this, a target whose files are all skipped, or whose folder is empty, would pass
    // with nothing run.
    EXPECT_GT(replayed, 0) << "every file of " << target.name << "'s corpus is a known fault";
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& param) {
                             return std::string(param.param.name);
                         });

TEST(KnownFaults, everyLineNamesACorpusFileAndAnIssue) {
    for (const auto& [entry, title] : knownFaults()) {
        EXPECT_TRUE(std::filesystem::is_regular_file(kCorpus / entry))
            << entry << " is listed in known.txt but is not in the corpus";
        EXPECT_FALSE(title.empty()) << entry << " is listed without the title of its issue";
    }
}

}  // namespace
