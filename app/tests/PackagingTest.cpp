#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AppIconView.h"
#include "BinaryRun.h"
#include "RenderedImage.h"
#include "TempFolder.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;
using apptest::Process;
using apptest::User;

// The desktop's own check of the entry.
TEST(PackagingTest, theDesktopEntryValidates) {
    User user;
    Process validate(user, {std::string(ZQ_SOURCE_DIR) + "/app/qordozore.desktop"}, "desktop-file-validate");
    ASSERT_EQ(validate.exitStatus(), 0) << validate.standardOutput() << validate.standardError();
    EXPECT_EQ(validate.standardOutput(), "");
}

// Every icon the build drew: its size, clear at the very corner, the dark square just inside the
// rounding, the cream knob at the centre.
TEST(PackagingTest, eachIconImageHasItsSizeCornerSquareAndKnob) {
    std::vector<std::pair<std::string, int>> images;
    for (const int size : AppIconView::sizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        images.emplace_back(std::string(ZQ_BINARY_DIR) + "/share/icons/hicolor/" + name + "/apps/qordozore.png", size);
    }
    images.emplace_back(std::string(ZQ_BINARY_DIR) + "/share/qor-dozore/images/AppIcon.png", 512);
    for (const auto& [path, size] : images) {
        SCOPED_TRACE(path);
        const auto image = kit::readImageFile(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, size);
        EXPECT_EQ(image->height, size);
        // Clear but for a trace of the rounding's smoothing at the smallest sizes.
        EXPECT_LE(image->pixel(0, 0).alpha, 2 / 255.0);
        EXPECT_LE(image->pixel(size - 1, size - 1).alpha, 2 / 255.0);
        const int inside = size * 14 / 100;
        EXPECT_TRUE(image->isNear(inside, inside, AppIconView::backgroundColor(), 12));
        EXPECT_TRUE(image->isNear(size / 2, size / 2, AppIconView::knobColor(), 12));
    }
}

// An installation into a prefix runs there, started as its desktop entry says, and takes its
// resources from the prefix, not from the build tree; its program copied alone elsewhere reads
// nothing of the build tree either.
TEST(PackagingTest, anInstalledCopyRunsOnTheResourcesOfItsPrefix) {
    User user;
    const fs::path prefix = user.folder().path() / "prefix";
    Process install(user, {"--install", ZQ_BINARY_DIR, "--prefix", prefix.string()}, CMAKE_COMMAND);
    ASSERT_EQ(install.exitStatus(), 0) << install.standardError();
    for (const char* file : {"bin/qordozore", "share/applications/qordozore.desktop", "share/qor-dozore/QorFamily.models",
                             "share/qor-dozore/images/AppIcon.png", "share/icons/hicolor/48x48/apps/qordozore.png",
                             "share/icons/hicolor/scalable/apps/qordozore.svg", "share/man/man1/qordozore.1",
                             "share/metainfo/com.taloran.QorDozore.metainfo.xml"}) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    EXPECT_FALSE(fs::exists(prefix / "share/qor-dozore/src"));
    // The desktop's and the software centres' own checks of what was installed.
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"desktop-file-validate", {(prefix / "share/applications/qordozore.desktop").string()}},
             {"appstreamcli", {"validate", "--no-net", "--pedantic",
                               (prefix / "share/metainfo/com.taloran.QorDozore.metainfo.xml").string()}}}) {
        Process validate(user, arguments, tool);
        EXPECT_EQ(validate.exitStatus(), 0) << tool << "\n" << validate.standardOutput() << validate.standardError();
    }
    // The manual page names every option the program's help gives.
    const std::string manual = zqtest::TempFolder::read(prefix / "share/man/man1/qordozore.1");
    for (const char* option : {"demo", "midi=", "quit\\-when\\-ready", "help", "version"}) {
        EXPECT_NE(manual.find(std::string("\\-\\-") + option), std::string::npos) << option;
    }

    // The desktop starts what the installed entry names: a program in the prefix's bin/ and an
    // icon of the prefix's icon theme.
    const std::string entry = zqtest::TempFolder::read(prefix / "share/applications/qordozore.desktop");
    const auto field = [&entry](const std::string& key) {
        const std::size_t start = entry.find("\n" + key + "=");
        if (start == std::string::npos) return std::string();
        const std::size_t value = start + key.size() + 2;
        return entry.substr(value, entry.find('\n', value) - value);
    };
    const std::string program = (prefix / "bin" / field("Exec")).string();
    ASSERT_TRUE(fs::is_regular_file(program)) << program;
    for (const int size : AppIconView::sizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor" / name / "apps" / (field("Icon") + ".png"))) << name;
    }
    // The installed program stands on its own: traced through a whole demonstration start, no file
    // operation names the source or the build folder. Leak checks are off for the traced runs, whose
    // suppressions file lies in the source folder; a thread-sanitizer build reads its suppressions
    // from a copy in the user's folder instead of the source folder's.
    std::vector<std::string> sanitizerOptions = {"-E", "ASAN_OPTIONS=detect_leaks=0", "-E", "LSAN_OPTIONS"};
    if (const char* threadOptions = std::getenv("TSAN_OPTIONS")) {
        std::string options = threadOptions;
        const std::string key = "suppressions=";
        const std::size_t at = options.find(key);
        if (at != std::string::npos) {
            const std::size_t start = at + key.size();
            const std::size_t end = options.find_first_of(": ,", start);
            const std::string file = options.substr(start, end == std::string::npos ? end : end - start);
            const fs::path copy = user.folder().path() / "tsan.supp";
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            options.replace(start, file.size(), copy.string());
        }
        sanitizerOptions.insert(sanitizerOptions.end(), {"-E", "TSAN_OPTIONS=" + options});
    }
    const auto traced = [&user, &sanitizerOptions](const std::string& executable, const std::string& trace) {
        std::vector<std::string> arguments = {"-f", "-qq", "-e", "trace=%file", "-o", trace};
        arguments.insert(arguments.end(), sanitizerOptions.begin(), sanitizerOptions.end());
        arguments.insert(arguments.end(), {executable, "--demo", "--quit-when-ready"});
        return std::make_unique<Process>(user, arguments, "strace");
    };
    const auto expectNothingOfTheCheckout = [](const std::string& calls) {
        for (const std::string& folder : {std::string(ZQ_SOURCE_DIR), std::string(ZQ_BINARY_DIR)}) {
            const std::size_t at = calls.find("\"" + folder + "/");
            EXPECT_EQ(at, std::string::npos) << calls.substr(calls.rfind('\n', at) + 1, 300);
        }
    };
    const std::string trace = user.folder().file("trace");
    const auto run = traced(program, trace);
    ASSERT_EQ(run->exitStatus(), 0) << run->standardError();
    const std::string calls = zqtest::TempFolder::read(trace);
    // The program found its models in the prefix (by way of its bin/ folder).
    bool modelsFromThePrefix = false;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        modelsFromThePrefix = modelsFromThePrefix || (line.find("\"" + prefix.string() + "/") != std::string::npos &&
                                                      line.find("/share/qor-dozore/QorFamily.models\"") != std::string::npos);
    }
    EXPECT_TRUE(modelsFromThePrefix);
    expectNothingOfTheCheckout(calls);

    // The program copied alone elsewhere has no resources beside it: it reads nothing of the build
    // tree (which is still there), says where it looked and ends.
    const fs::path lone = user.folder().path() / "elsewhere" / "qordozore";
    fs::create_directories(lone.parent_path());
    fs::copy_file(program, lone);
    const std::string loneTrace = user.folder().file("lone-trace");
    const auto alone = traced(lone.string(), loneTrace);
    ASSERT_EQ(alone->exitStatus(), 2) << alone->standardError();
    EXPECT_NE(alone->standardError().find("the program's resources are missing: there is no folder " +
                                          (user.folder().path() / "share/qor-dozore").string()),
              std::string::npos)
        << alone->standardError();
    expectNothingOfTheCheckout(zqtest::TempFolder::read(loneTrace));
    // Without the installed models the program cannot start, and names the file it looked for.
    fs::remove(prefix / "share/qor-dozore/QorFamily.models");
    Process broken(user, {"--demo", "--quit-when-ready"}, program);
    ASSERT_EQ(broken.exitStatus(), 2);
    const std::string error = broken.standardError();
    EXPECT_NE(error.find("the program's resources are incomplete: " +
                         (prefix / "share/qor-dozore/QorFamily.models").string() + " (the model definitions) is missing"),
              std::string::npos)
        << error;
}

}  // namespace
