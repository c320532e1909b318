#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BinaryRun.h"

// The MIDI assignment files at the quit of the real program (the binary tests' suite, so that each
// runs in a process of its own).

namespace {

using apptest::Process;
using apptest::User;

size_t timesSaid(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A file that the load understands only in part is kept beside the file before the quit rewrites
// it, said once: here two preset indexes on one program change, of which only the later is kept.
TEST(QorDozoreBinaryTest, aQuitKeepsTheOriginalOfAnAssignmentFileWhoseEntriesDisplaceEachOther) {
    User user;
    const std::string bytes =
        "{\"presetIndexAssigments\":{\"2\":{\"midiChannelNumber\":0,\"midiProgramChangeNumber\":5},"
        "\"3\":{\"midiChannelNumber\":0,\"midiProgramChangeNumber\":5}}}";
    const std::string file = User::assignmentsFolder + "MIDIAssignments.json";
    user.folder().write(file, bytes);
    Process run(user, {"--demo", "--quit-when-ready"});
    ASSERT_EQ(run.exitStatus(), 0) << run.standardError();
    const std::string said = run.standardOutput();
    EXPECT_EQ(zqtest::TempFolder::read(user.folder().path() / (file + ".original")), bytes);
    EXPECT_EQ(timesSaid(said, "its original is kept as"), 1u) << said;
    EXPECT_EQ(timesSaid(said, "not kept: presetIndexAssigments/2"), 1u) << said;
    const std::string written = zqtest::TempFolder::read(user.folder().path() / file);
    EXPECT_NE(written.find("\"3\""), std::string::npos) << written;
    EXPECT_EQ(written.find("\"2\""), std::string::npos) << written;
}

// The quit's write of the assignments onto a disk that cannot take it, full or read-only: the
// failure is said with its reason and the old file stays whole. The assignment folder is a small
// file system of its own, mounted in a mount namespace of the run alone (unshare), so no mount
// outlives it; what the run leaves there is copied beside the folder before the namespace goes.
TEST(QorDozoreBinaryTest, aQuitOntoADiskThatCannotTakeTheAssignmentsSaysWhyAndKeepsTheOldFile) {
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -r -m";
    if (std::system((unshare + " true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this user cannot make a mount namespace";
    const struct {
        const char* disk;
        const char* afterSeeding;  // what the script does to the folder once the old file is there
        std::string reason;
        const char* listing;
    } disks[] = {
        {"full", "cat /dev/zero > \"$folder/filling\" 2>/dev/null", "the disk is full",
         "MIDIAssignments.json\nfilling\n"},
        {"read-only", "mount -o remount,ro \"$folder\" || exit 92", " cannot be written: Read-only file system",
         "MIDIAssignments.json\n"},
    };
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.disk);
        User user;
        const std::string folder = (user.folder().path() / User::assignmentsFolder).string();
        const std::string script = std::string(R"(
folder=$1; shift
seeded=$(cat "$folder/MIDIAssignments.json")
mount -t tmpfs -o size=16k tmpfs "$folder" || exit 90
printf '%s' "$seeded" > "$folder/MIDIAssignments.json" || exit 91
)") + disk.afterSeeding + R"(
"$@"
status=$?
cp "$folder/MIDIAssignments.json" "$folder/../after.json"
ls -A "$folder" > "$folder/../listing"
exit $status
)";
        std::vector<std::string> arguments;
        if (::geteuid() != 0) arguments.push_back("-r");
        arguments.insert(arguments.end(), {"-m", "--", "sh", "-c", script, "sh", folder, QORDOZORE_BINARY, "--demo",
                                           "--quit-when-ready"});
        Process run(user, arguments, "unshare");
        ASSERT_EQ(run.exitStatus(), 0) << run.standardError();
        const std::string said = run.standardOutput();
        EXPECT_EQ(timesSaid(said, "!!!MidiControlManager.backupAssignmentsToDisk failed!!!"), 1u) << said;
        EXPECT_EQ(timesSaid(said, "failed to write JSON data to file with error: "), 1u) << said;
        EXPECT_EQ(timesSaid(said, disk.reason), 1u) << said;
        const std::string beside = (user.folder().path() / User::assignmentsFolder / "..").string();
        EXPECT_EQ(zqtest::TempFolder::read(beside + "/after.json"), User::seededAssignments);
        EXPECT_EQ(zqtest::TempFolder::read(beside + "/listing"), disk.listing) << "no temporary file is left behind";
    }
}

}  // namespace
