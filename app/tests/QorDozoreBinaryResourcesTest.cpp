#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "BinaryRun.h"
#include "UserDefaults.h"

// Starts of the real program on a copy of its resources changed one file at a time. Each row of
// the tables below is a test of its own, with a copy of its own: a row needs one or two starts,
// so no test waits for more than a few, however loaded the machine.
namespace {

namespace fs = std::filesystem;
using apptest::Process;
using apptest::User;

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The program laid out as installed, under a prefix of the user's folder: bin/qordozore (a hard
// link of the built program, or a copy) and a copy of the staged resources in share/qor-dozore,
// where it looks for them.
struct Installation {
    explicit Installation(User::Kind kind = User::Kind::returning) : user(kind) {
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share");
        fs::copy(std::string(ZQ_BINARY_DIR) + "/share/qor-dozore", resources, fs::copy_options::recursive);
        std::error_code linked;
        fs::create_hard_link(QORDOZORE_UNDER_TEST, program, linked);
        if (linked) fs::copy_file(QORDOZORE_UNDER_TEST, program);
    }
    // A place of the user's folder outside the installation, for what a resource is linked to.
    fs::path elsewhere(const std::string& name) const {
        fs::create_directories(user.folder().path() / "elsewhere");
        return user.folder().path() / "elsewhere" / name;
    }

    User user;
    fs::path prefix = user.folder().path() / "prefix";
    fs::path resources = prefix / "share/qor-dozore";
    fs::path program = prefix / "bin/qordozore";
};

// A row's name as a test's name: its letters and digits, the rest as "_".
std::string testName(const std::string& text) {
    std::string name;
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// --- Files the start cannot use -------------------------------------------------------------

// How a resource file is put out of use (or replaced by a link that leads to a usable copy).
struct Breakage {
    const char* kind;
    std::function<void(const Installation&, const fs::path& file)> apply;
    std::string reason;  // after "<path> (<what it holds>) "; none: the start goes as usual
};

// The file replaced by a symbolic link to the target, made by `make` outside the installation.
Breakage linkedTo(const char* kind, std::function<fs::path(const Installation&, const fs::path& file)> make,
                  std::string reason) {
    return {kind,
            [make](const Installation& installation, const fs::path& file) {
                const fs::path target = make(installation, file);
                fs::remove(file);
                fs::create_symlink(target, file);
            },
            std::move(reason)};
}

const Breakage missing{"missing", [](const Installation&, const fs::path& file) { fs::remove(file); }, "is missing"};
const Breakage empty{"empty", [](const Installation&, const fs::path& file) { std::ofstream(file, std::ios::trunc); },
                     "is empty"};
const Breakage fifo{"a FIFO",
                    [](const Installation&, const fs::path& file) {
                        fs::remove(file);
                        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                    },
                    "is not a regular file"};
const Breakage folder{"a folder",
                      [](const Installation&, const fs::path& file) {
                          fs::remove(file);
                          fs::create_directories(file / "inside");
                      },
                      "is a folder, not a file"};
const Breakage garbage{"garbage",
                       [](const Installation&, const fs::path& file) {
                           std::ofstream(file, std::ios::trunc) << "\x01\xff{[<not this file";
                       },
                       "is damaged"};
// A copy elsewhere, as packaging tools link a file to one copy of it: used as the file itself.
const Breakage linkedCopy = linkedTo(
    "linked to a copy",
    [](const Installation& installation, const fs::path& file) {
        const fs::path copy = installation.elsewhere(file.filename().string());
        fs::copy_file(file, copy);
        return copy;
    },
    "");
// Links keep the bounds of what they lead to.
const Breakage linkedFifo = linkedTo(
    "linked to a FIFO",
    [](const Installation& installation, const fs::path&) {
        const fs::path pipe = installation.elsewhere("pipe");
        EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        return pipe;
    },
    "is not a regular file");
const Breakage linkedDevice =
    linkedTo("linked to dev zero", [](const Installation&, const fs::path&) { return fs::path("/dev/zero"); },
             "is not a regular file");
const Breakage linkedFolder = linkedTo(
    "linked to a folder",
    [](const Installation& installation, const fs::path&) {
        const fs::path inside = installation.elsewhere("folder");
        fs::create_directories(inside);
        return inside;
    },
    "is a folder, not a file");
const Breakage linkedNowhere = linkedTo(
    "linked to nothing",
    [](const Installation& installation, const fs::path&) { return installation.elsewhere("nothing"); }, "is missing");
// A sparse file one byte past the reader's bound: refused before a byte of it is read.
Breakage linkedTooLarge(uintmax_t bound) {
    return linkedTo(
        "linked to a file too large",
        [bound](const Installation& installation, const fs::path&) {
            const fs::path large = installation.elsewhere("large");
            std::ofstream(large, std::ios::trunc) << "[";
            fs::resize_file(large, bound + 1);
            return large;
        },
        "is larger than its reader takes");
}

struct UnusableFile {
    const char* file;
    Breakage breakage;
};

std::vector<UnusableFile> unusableFiles() {
    std::vector<UnusableFile> rows;
    for (const char* name : {"QorFamily.models", "AssetDefs.plist", "default_preset.json", "default_preset_acoustic.json"}) {
        for (const Breakage& breakage : {missing, empty, fifo, folder, garbage, linkedCopy}) rows.push_back({name, breakage});
    }
    // The factory presets of each family and the agreement pages, which a start reads only later.
    for (const char* name : {"1. Clean Sparkle.qorzqp", "1. Piezo guitar.qorazqp", "w40tagreement.html"}) {
        rows.push_back({name, linkedCopy});
        rows.push_back({name, missing});
    }
    // The licence agreement that a first start shows before its Accept.
    for (const Breakage& breakage : {missing, empty, fifo, folder, linkedCopy, linkedDevice, linkedTooLarge(4u << 20)}) {
        rows.push_back({"eulapage.html", breakage});
    }
    // The definitions the engine finds by walking the folder, the family's own and one more.
    for (const Breakage& breakage : {linkedFifo, linkedDevice, linkedFolder, linkedNowhere, linkedTooLarge(16u << 20)}) {
        rows.push_back({"QorFamily.models", breakage});
    }
    rows.push_back({"extra.models", linkedFifo});
    return rows;
}

class QorDozoreBinaryUnusableResource : public testing::TestWithParam<UnusableFile> {};

// A layout whose resources are incomplete ends the start at once, naming the file and why, instead
// of a window that waits for ever for its first sync or a licence window without its text: each
// file the engine and the editor cannot start without, missing, empty, a FIFO (read without
// waiting), a folder in its place, or damaged. A file linked elsewhere is the file it leads to:
// a usable copy starts as usual, and a link to anything else is refused as that thing would be.
// A first start, which would show the licence agreement: the check comes before anything else.
TEST_P(QorDozoreBinaryUnusableResource, endsTheStartNamingTheFileOrStartsAsUsual) {
    const UnusableFile& row = GetParam();
    Installation installation(User::Kind::new_);
    const fs::path file = installation.resources / row.file;
    if (!fs::exists(file)) std::ofstream(file) << "[]";  // a second definitions file, linked away below
    row.breakage.apply(installation, file);
    Process run(installation.user, {"--demo", "--quit-when-ready"}, installation.program.string());
    const std::optional<int> status = run.exitStatus();
    const std::string said = run.standardError();
    if (row.breakage.reason.empty()) {
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE(mentions(said, "the licence agreement waits for its user; the engine was started offline beside "
                                   "it, and it can start"))
            << said;
        return;
    }
    ASSERT_EQ(status, 2) << said;
    EXPECT_TRUE(mentions(said, "the program's resources are incomplete: " + file.string() + " (")) << said;
    EXPECT_TRUE(mentions(said, ") " + row.breakage.reason)) << said;
    EXPECT_TRUE(mentions(said, "; not starting.")) << said;
}

INSTANTIATE_TEST_SUITE_P(Each, QorDozoreBinaryUnusableResource, testing::ValuesIn(unusableFiles()),
                         [](const testing::TestParamInfo<UnusableFile>& entry) {
                             return testName(std::string(entry.param.file) + " " + entry.param.breakage.kind);
                         });

// --- Content the readers refuse, or take in their stride ------------------------------------

struct DamagedContent {
    const char* kind;
    const char* file;
    std::function<std::string(const std::string&)> damage;  // the new content from the old; none: removed
    std::function<std::string(const fs::path& resources)> said;  // none: the start copes
};

// The text with its first `from` replaced by `to` (which must be there).
std::function<std::string(const std::string&)> replaced(const std::string& from, const std::string& to) {
    return [from, to](std::string text) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
}
std::function<std::string(const std::string&)> whole(const std::string& content) {
    return [content](const std::string&) { return content; };
}
std::function<std::string(const fs::path&)> saying(const std::string& text) {
    return [text](const fs::path&) { return text; };
}
// A model that a preset names and no definitions file defines: the message names both files, the
// definitions first, whichever of them was damaged.
std::function<std::string(const fs::path&)> undefined(const std::string& model, const std::string& preset,
                                                      const std::string& group) {
    return [=](const fs::path& resources) {
        return (resources / "QorFamily.models").string() + " (the model definitions) does not define the model \"" +
               model + "\" that " + (resources / preset).string() + " (" + group;
    };
}

std::vector<DamagedContent> damagedContents() {
    const std::string family = zqtest::TempFolder::read(std::string(ZQ_BINARY_DIR) + "/share/qor-dozore/QorFamily.models");
    const auto firstModelOnly = [](std::string text) { return text.substr(0, text.find("\n  },\n")) + "\n  }\n]\n"; };
    // The family's amplifier defined again, as it stands but without its "Gain".
    const size_t amplifier = family.rfind("\n  {", family.find("\"symbolicID\": \"Qor10C_Deluxe\"")) + 1;
    std::string withoutGain = family.substr(amplifier, family.find("\n  }", amplifier) + 4 - amplifier);
    const size_t gain = withoutGain.find("{", withoutGain.find("\"params\""));
    withoutGain.erase(gain, withoutGain.find("},", gain) + 2 - gain);
    // A meta record of 200 lists nested 400 deep: a few hundred kilobytes that unfold into more
    // values than the reader takes.
    std::string deepLists = "[";
    for (int i = 0; i < 200; ++i) deepLists += (i > 0 ? "," : "") + std::string(400, '[') + std::string(400, ']');
    deepLists += "]";
    return {
        {"a model that is an empty object", "QorFamily.models", whole("[{}]"),
         saying("is damaged: its model 1 has no \"symbolicID\" text")},
        // The file that redefines the model is named first, not the default preset that fits the model it replaced.
        {"a second definitions file redefining the amplifier without a parameter", "extra.models",
         whole("[" + withoutGain + "]"),
         [](const fs::path& resources) {
             return "extra.models (the model definitions) redefines the model \"Qor10C_Deluxe\" of " +
                    (resources / "QorFamily.models").string() + " so that " + (resources / "default_preset.json").string() +
                    " (the default preset) does not fit it: its group \"QorGroupAmp\" holds \"Gain\", which its model "
                    "\"Qor10C_Deluxe\" does not have";
         }},
        {"a default preset unfolding into more values than its reader takes", "default_preset.json",
         replaced("\"meta\": {}", "\"meta\": {\"lists\": " + deepLists + "}"),
         saying("is too large to be read: it unfolds into more values than its reader takes")},
        {"a model that is a number", "QorFamily.models", whole("[1]"), saying("is damaged: its model 1 is not an object")},
        {"only the first model", "QorFamily.models", firstModelOnly,
         undefined("Qor10C_Deluxe", "default_preset.json", "the default preset) names in its group \"QorGroupAmp\"")},
        {"a model ID that is a number", "QorFamily.models", replaced("\"symbolicID\": \"Qor10C_Deluxe\"", "\"symbolicID\": 10"),
         saying("has no \"symbolicID\" text")},
        {"a value type out of range", "QorFamily.models", replaced("\"valueType\": 1", "\"valueType\": 9"),
         saying("has no \"valueType\" from 0 to 3")},
        {"a default beyond the maximum", "QorFamily.models", replaced("\"default\": 500.0", "\"default\": 5000.0"),
         saying("the parameter \"QorPresetParamTempo\" of its model \"@global_params\" has a \"default\" outside its "
                "\"min\" to \"max\"")},
        {"a second definitions file with an empty model", "extra.models", whole("[{}]"),
         saying("extra.models (the model definitions) is damaged: its model 1 has no \"symbolicID\" text")},
        {"a model without a name", "QorFamily.models", replaced("\"name\": \"Modern Clean\",", ""), nullptr},
        {"the default amplifier unknown", "default_preset.json", replaced("\"Qor10C_Deluxe\"", "\"NoSuchAmplifier\""),
         undefined("NoSuchAmplifier", "default_preset.json", "the default preset) names in its group \"QorGroupAmp\"")},
        {"a group naming no model", "default_preset.json", replaced("\"@asset\": \"speakerSimulator\"", "\"@asset\": 7"),
         saying("is damaged: its group \"QorGroupCab\" names no model in \"@asset\"")},
        {"a value the model does not have", "default_preset.json", replaced("\"Gain\": 0.5", "\"Loudness\": 0.5"),
         saying("is damaged: its group \"QorGroupAmp\" holds \"Loudness\", which its model \"Qor10C_Deluxe\" does not have")},
        {"a group the family does not have", "default_preset.json", replaced("\"QorGroupAmp\"", "\"QorGroupSpare\""), nullptr},
        {"the acoustic microphone unknown", "default_preset_acoustic.json", replaced("\"MIC\"", "\"NoSuchMic\""),
         undefined("NoSuchMic", "default_preset_acoustic.json",
                   "the acoustic default preset) names in its group \"QorGroupMic\"")},
        {"a factory preset's amplifier unknown", "1. Clean Sparkle.qorzqp",
         replaced("\"Qor10C_BJumper2\"", "\"NoSuchAmplifier\""),
         undefined("NoSuchAmplifier", "1. Clean Sparkle.qorzqp", "a factory preset) names in its group \"QorGroupAmp\"")},
        {"a factory preset missing", "18. Twin guitar.qorazqp", nullptr, saying("is missing")},
        {"a category without its ID", "AssetDefs.plist", replaced("<key>categoryID</key>", "<key>categoryName</key>"),
         saying("is damaged: the category \"Amps\" has no \"categoryID\" of its kind")},
        {"an asset parameter without its engine ID", "AssetDefs.plist",
         replaced("<key>engineID</key>", "<key>engineName</key>"),
         saying("is damaged: the asset parameter \"Gain\" has no \"engineID\" of its kind")},
    };
}

class QorDozoreBinaryDamagedResource : public testing::TestWithParam<DamagedContent> {};

// Resource files whose content reads but is not what their readers use: each damaged start ends at
// once with status 2, naming the file and what is wrong, before a window that would wait for a
// first sync that never comes (the engine cannot make its edit buffer from a default preset whose
// models it lacks) or a demonstration vezurozer built from models it cannot read; damage the
// readers take in their stride starts as usual, on either family.
TEST_P(QorDozoreBinaryDamagedResource, endsTheStartNamingTheFileOrIsCopedWith) {
    const DamagedContent& row = GetParam();
    Installation installation;
    const fs::path file = installation.resources / row.file;
    if (row.damage) {
        const std::string kept = fs::exists(file) ? zqtest::TempFolder::read(file) : "";
        std::ofstream(file, std::ios::trunc | std::ios::binary) << row.damage(kept);
    } else {
        fs::remove(file);
    }
    for (const char* demo : {"--demo", "--demo=acoustic"}) {
        SCOPED_TRACE(demo);
        Process run(installation.user, {demo, "--quit-when-ready"}, installation.program.string());
        const std::optional<int> status = run.exitStatus();
        const std::string said = run.standardError();
        if (!row.said) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_FALSE(mentions(said, "resources are incomplete")) << said;
            continue;
        }
        ASSERT_EQ(status, 2) << said;
        EXPECT_TRUE(mentions(said, "the program's resources are incomplete: ")) << said;
        EXPECT_TRUE(mentions(said, file.string() + " (")) << said;
        EXPECT_TRUE(mentions(said, row.said(installation.resources))) << said;
        EXPECT_TRUE(mentions(said, "; not starting.")) << said;
        // One run of a refused start is enough: the check comes before the model is chosen.
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, QorDozoreBinaryDamagedResource, testing::ValuesIn(damagedContents()),
                         [](const testing::TestParamInfo<DamagedContent>& entry) {
                             return testName(std::string(entry.param.file) + " " + entry.param.kind);
                         });

// --- Resources the engine refuses -------------------------------------------------------------

// An installation whose user has accepted the agreement for the start that is no demonstration
// too, which reads the user's own settings.
struct AcceptedInstallation : Installation {
    AcceptedInstallation() {
        UserDefaults own((user.folder().path() / "config/Qor Dozore/UserDefaults.plist").string());
        EXPECT_EQ(own.setBool("EulaAccepted", true), UserDefaults::Status::Ok);
    }
    // The definitions with each change made: the first text of each pair replaced by the second.
    void changeModels(std::initializer_list<std::pair<std::string, std::string>> changes) const {
        const fs::path file = resources / "QorFamily.models";
        std::string text = zqtest::TempFolder::read(file);
        for (const auto& [from, to] : changes) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
    }
};

// The model's entry with more keys after its "symbolicID" (its last key).
std::pair<std::string, std::string> keys(const std::string& model, const std::string& more) {
    return {"\"symbolicID\": \"" + model + "\"", "\"symbolicID\": \"" + model + "\", " + more};
}

struct RefusedResource {
    const char* kind;
    const char* file;
    std::pair<std::string, std::string> change;  // the first text replaced by the second
    // After "the engine cannot start: <default preset> names the model "<model>" in its group
    // "<group>", which <definitions> "; none: the start copes.
    const char* model;
    const char* group;
    std::string reason;
};

const std::string device = "the device 0x240002 (2359298)";
const std::string unreadableDevices =
    " by a \"devices\" that cannot be read (it must be a list of device numbers, or of objects with an \"id\")";

const RefusedResource refusedResources[] = {
    {"the amplifier limited to another device", "QorFamily.models", keys("Qor10C_Deluxe", "\"devices\": [1]"),
     "Qor10C_Deluxe", "QorGroupAmp", " limits by its \"devices\" to devices other than " + device},
    {"the amplifier excluded from all four models", "QorFamily.models",
     keys("Qor10C_Deluxe", "\"exclude_devices\": [2359296, 2359297, 2359298, 2359299]"), "Qor10C_Deluxe", "QorGroupAmp",
     " excludes from " + device + " by its \"exclude_devices\""},
    {"the reverb excluded up to a version, so from a vezurozer of unknown version", "QorFamily.models",
     keys("QorFX_RoomReverb", "\"exclude_devices\": [{\"id\": 2359298, \"version\": \"0x01000000\"}]"), "QorFX_RoomReverb",
     "QorGroupFX4EffectReverb", " excludes from " + device + " by its \"exclude_devices\""},
    {"the chorus's devices written as text", "QorFamily.models", keys("QorFX_Chorus", "\"devices\": [\"2359298\"]"),
     "QorFX_Chorus", "QorGroupFX2Effect", " keeps from " + device + unreadableDevices},
    {"the chorus's devices an object, not a list", "QorFamily.models", keys("QorFX_Chorus", "\"devices\": {\"id\": 2359298}"),
     "QorFX_Chorus", "QorGroupFX2Effect", " keeps from " + device + unreadableDevices},
    {"the compressor limited to another device (no model is required of its group)", "QorFamily.models",
     keys("QorFX_Compressor", "\"devices\": [1]"), nullptr, nullptr, ""},
    {"the default preset's gain beyond its model's maximum", "default_preset.json", {"\"Gain\": 0.5", "\"Gain\": 7.5"},
     nullptr, nullptr, ""},
};

class QorDozoreBinaryRefusedResource : public testing::TestWithParam<RefusedResource> {};

// Resources that the check before the start passes (every file reads, every model has its shape)
// but whose default preset the engine cannot make its edit buffer from: the model that the
// default preset names is one the definitions keep from the device. The start ends with status 2
// and the engine's own reason, the files and what in them, instead of a window that waits for ever
// on "Creating Qor Engine..."; offline (--midi=virtual) and with the demonstration's vezurozer alike.
// Inconsistencies the engine takes in its stride start as usual.
TEST_P(QorDozoreBinaryRefusedResource, endsTheStartWithTheEnginesReasonOrIsCopedWith) {
    const RefusedResource& row = GetParam();
    AcceptedInstallation installation;
    const fs::path file = installation.resources / row.file;
    std::string text = zqtest::TempFolder::read(file);
    const size_t at = text.find(row.change.first);
    ASSERT_NE(at, std::string::npos) << row.change.first;
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text.replace(at, row.change.first.size(), row.change.second);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--midi=virtual", "--quit-when-ready"}, {"--demo", "--quit-when-ready"}}) {
        SCOPED_TRACE(arguments.front());
        Process run(installation.user, arguments, installation.program.string());
        const std::optional<int> status = run.exitStatus();
        const std::string said = run.standardError();
        EXPECT_FALSE(mentions(said, "resources are incomplete")) << said;
        EXPECT_FALSE(mentions(said, "not ready in time")) << said;
        if (row.model == nullptr) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_FALSE(mentions(said, "cannot start")) << said;
            continue;
        }
        EXPECT_EQ(status, 2) << said;
        const std::string reason = (installation.resources / "default_preset.json").string() +
                                   " (the default preset) names the model \"" + row.model + "\" in its group \"" +
                                   row.group + "\", which " + (installation.resources / "QorFamily.models").string() +
                                   " (the model definitions)" + row.reason;
        EXPECT_TRUE(mentions(said, "Qor Dozore: the engine cannot start: " + reason + "; quitting.\n")) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, QorDozoreBinaryRefusedResource, testing::ValuesIn(refusedResources),
                         [](const testing::TestParamInfo<RefusedResource>& entry) {
                             return testName(std::string(entry.param.file) + " " + entry.param.kind);
                         });

// Definitions that keep each family's amplifier to its own vezurozers: every edit buffer starts
// from its own family's default preset, so the start goes as usual offline whichever vezurozer
// was connected last, and the demonstration's acoustic vezurozer connects (the next test).
TEST(QorDozoreBinaryRefusedResources, definitionsThatKeepEachFamilysAmplifierToItStartAsUsual) {
    AcceptedInstallation installation;
    installation.changeModels({keys("Qor10C_Deluxe", "\"exclude_devices\": [2359299]"),
                               keys("Qor10_Aco_Condenser1LE", "\"devices\": [2359299]")});
    const fs::path connection = installation.user.dataFolder() / "Taloran/Qor Dozore/deviceConnection.json";
    fs::create_directories(connection.parent_path());
    for (const char* last : {"{\"lastDeviceID\": 2359299}", "{\"lastDeviceID\": 2359296}"}) {
        SCOPED_TRACE(last);
        std::ofstream(connection, std::ios::trunc) << last;
        Process run(installation.user, {"--midi=virtual", "--quit-when-ready"}, installation.program.string());
        EXPECT_EQ(run.exitStatus(), 0) << run.standardError();
        EXPECT_FALSE(mentions(run.standardError(), "cannot")) << run.standardError();
    }
}

TEST(QorDozoreBinaryRefusedResources, definitionsThatKeepEachFamilysAmplifierToItConnectTheAcousticVezurozer) {
    AcceptedInstallation installation;
    installation.changeModels({keys("Qor10C_Deluxe", "\"exclude_devices\": [2359299]"),
                               keys("Qor10_Aco_Condenser1LE", "\"devices\": [2359299]")});
    Process run(installation.user, {"--demo=acoustic", "--quit-when-ready"}, installation.program.string());
    EXPECT_EQ(run.exitStatus(), 0) << run.standardError();
    EXPECT_FALSE(mentions(run.standardError(), "cannot")) << run.standardError();
}

// Resources the engine refuses for the acoustic vezurozer only: the start, offline with the
// electric models (no vezurozer was connected before), goes as usual, and the demonstration's
// acoustic vezurozer that it then meets is refused with the reason, the editor going on without it.
TEST(QorDozoreBinaryRefusedResources, aVezurozerTheEngineRefusesIsNamedWhileTheStartGoesOn) {
    AcceptedInstallation installation;
    installation.changeModels({keys("Qor10_Aco_Condenser1LE", "\"exclude_devices\": [2359299]")});
    Process run(installation.user, {"--demo=acoustic", "--quit-when-ready"}, installation.program.string());
    EXPECT_EQ(run.exitStatus(), 0) << run.standardError();
    const std::string said = run.standardError();
    EXPECT_TRUE(mentions(said, "Qor Dozore: the vezurozer cannot be edited: " +
                                   (installation.resources / "default_preset_acoustic.json").string() +
                                   " (the default preset) names the model \"Qor10_Aco_Condenser1LE\" in its "
                                   "group \"QorGroupAmp\", which " +
                                   (installation.resources / "QorFamily.models").string() +
                                   " (the model definitions) excludes from the device 0x240003 (2359299) by its "
                                   "\"exclude_devices\".\n"))
        << said;
    EXPECT_FALSE(mentions(said, "cannot start")) << said;
}

}  // namespace
