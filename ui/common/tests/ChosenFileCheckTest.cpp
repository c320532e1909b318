/*
 * Checks how files picked to load, import or restore are screened before use, and how a refusal is
 * worded. The first test writes real files of many kinds into the harness's folder and passes each
 * to check(), comparing the cause, path, reason and, for some causes, the model. The next two skip
 * the disk: they build Refusal values by hand and compare the sentences text() makes of them. The
 * last one goes from a path to its wording through refusalText(), with the connected model taken
 * from answers planted on the fake bridge. Those answers stay in force until replaced, so the
 * steps of that test depend on their order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChosenFileCheck.h"
#include "FileEnvelope.h"
#include "FileLook.h"
#include "PresetFileStatus.h"
#include "ScreenHarness.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;
using chosenfile::Cause;
using chosenfile::Use;

// The two families are told apart by these IDs: the expected texts below call 0x240002 the Qor
// 30Zr Wireless, an electric model, and 0x240003 the Qor 30Zr Acoustic. 0x240000 and 0x240001 also
// appear below, as the Qor 10Zr and the Qor 10Zr Wireless.
constexpr uint32_t kWireless = 0x240002;
constexpr uint32_t kAcoustic = 0x240003;

// A backup as the engine writes one: a "ZqSetlist" envelope naming its model in its meta,
// with its payload plain or zlib-compressed.
std::string backupText(uint32_t model, bool compressed) {
    // The model is written twice, in the one preset of the payload and in the meta beside it. In
    // the compressed form the payload is packed, so the meta is where the model can still be read
    // without unpacking.
    ZqVariant data(kVarDictionary);
    ZqVariant presets(kVarArray);
    ZqVariant preset(kVarDictionary);
    preset["device"] = ZqVariant(model);
    presets.array()->append(preset);
    data["presets"] = presets;
    ZqVariant meta(kVarDictionary);
    meta["device"] = ZqVariant(model);
    ZqBuffer text;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a string. A failed write is still reported, and the test
    // goes on with whatever text there is.
    EXPECT_EQ(writeEnvelopeText(data, meta, "ZqSetlist", 2, compressed ? "zlib" : "", text, nullptr), 0);
    // Built from pointer and length, so the result does not depend on a terminating zero in the
    // buffer.
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

// Reads the file whole and in binary, so that no byte is translated. A file that cannot be opened
// gives an empty string and no error; a missing resource therefore shows up later, as a preset
// that is refused where it should be taken.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChosenFileCheck : public ScreenHarness {
protected:
    // Puts the bytes in the harness's folder under the given name and answers the full path. The
    // stream is a temporary, so it is flushed and closed at the end of its statement; the file is
    // complete before the path is handed to check(). Writing a name again replaces the earlier
    // content.
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder().path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Real presets from the application's resources serve as the good samples, so these tests also
    // notice when a shipped preset would be refused.
    std::string shipped(const std::string& name) { return fileBytes(fs::path(APP_RESOURCES) / name); }
};

// What the check makes of each kind of file, for a preset and for a backup, on a vezurozer of
// each family and on none known: a file is refused only for a cause that no retry can change,
// or for the system's refusal to read it.
TEST_F(ChosenFileCheck, EachFileIsTakenOrRefusedForItsCause) {
    const std::string electricPreset = write("Clean.qorzqp", shipped("1. Clean Sparkle.qorzqp"));
    const std::string acousticPreset = write("Piezo.qorazqp", shipped("1. Piezo guitar.qorazqp"));
    const std::string plainBackup = write("Plain.qorzqa", backupText(kWireless, false));
    const std::string packedBackup = write("Packed.qorzqa", backupText(kWireless, true));
    const std::string acousticBackup = write("Acoustic.qorazqa", backupText(kAcoustic, true));
    // One letter of the compressed payload changed: its check fails, though the text still parses.
    std::string changed = backupText(kWireless, true);
    // The key with its quotes is 14 characters and the colon is the 15th, so the search from
    // payload + 15 finds the quote that opens the value. Adding 20 lands on the 20th character of
    // the payload, inside the encoded text and clear of the JSON around it.
    const size_t payload = changed.find("\"encoded_data\"");
    ASSERT_NE(payload, std::string::npos);
    const size_t letter = changed.find('"', payload + 15) + 20;
    // Swapping A for B, and anything else for A, makes sure the letter really differs. Both belong
    // to the base64 alphabet, so the text keeps its length and its form.
    changed[letter] = changed[letter] == 'A' ? 'B' : 'A';
    const std::string changedBackup = write("Changed.qorzqa", changed);
    // The first 300 bytes still begin like a preset but the JSON never closes, which should count
    // as damaged and not as a file of some other kind.
    const std::string cutPreset = write("Cut.qorzqp", shipped("1. Clean Sparkle.qorzqp").substr(0, 300));
    // Valid JSON under a preset's extension: the name alone must not make a file count as a
    // preset.
    const std::string otherJson = write("Settings.qorzqp", "{\"name\": \"a window\", \"width\": 3}");
    const std::string empty = write("Empty.qorzqp", "");
    // An envelope with the preset schema but an empty meta. With no model to compare, no family
    // can be wrong, so its row expects it to be taken even on the Acoustic.
    const std::string noPreset = write("Family.qorzqp", R"({"schema": "ZqPreset", "version": 5, "data": {"meta": {}}})");
    // At the engine's limit a file is still looked into; one byte more and it is too large.
    const std::string atTheLimit = write("Limit.qorzqa", "");
    // resize_file fills the added length with zeros, which gives a file of exactly the wanted size
    // without building its content in memory. Having the right size, it must then fail on its
    // content, hence notOfTheKind in its row.
    fs::resize_file(atTheLimit, kLargestLookedInto);
    const std::string overTheLimit = write("Over.qorzqa", "");
    fs::resize_file(overTheLimit, kLargestLookedInto + 1);
    // Well within the size, but its meta record unfolds into more values than the reader takes.
    std::string deepLists = "[";
    // Each round adds 400 lists nested in one another, so 200 rounds make 80,000 lists in only
    // about 160 KB of text. That separates the limit on values from the limit on bytes.
    for (int i = 0; i < 200; ++i) deepLists += (i > 0 ? "," : "") + std::string(400, '[') + std::string(400, ']');
    std::string crowded = shipped("1. Clean Sparkle.qorzqp");
    const size_t meta = crowded.find("\"meta\": {");
    ASSERT_NE(meta, std::string::npos);
    // The searched text is 9 characters long, so meta + 9 is just behind the opening brace. The
    // new member goes in first and ends with a comma, which keeps the JSON valid as long as the
    // shipped meta has members after it. The bracket closes the list opened at the start of
    // deepLists.
    crowded.insert(meta + 9, "\"lists\": " + deepLists + "], ");
    const std::string crowdedPreset = write("Crowded.qorzqp", crowded);
    const fs::path fifo = folder().path() / "Pipe.qorzqa";
    // Opening a pipe for plain reading blocks until someone opens it for writing, and nobody does
    // here. The check has to recognise the pipe without such an open, or this test would hang
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path subfolder = folder().path() / "Folder.qorzqa";
    fs::create_directories(subfolder);

    // One file, the use it was chosen for and the answer expected. An empty connected means that
    // no model is known; an empty cause means that check() must return no refusal.
    struct Row {
        const char* what;
        std::string path;
        Use use;
        std::optional<uint32_t> connected;
        std::optional<Cause> cause;  // none: taken
        // Left empty by the rows that do not set it, and compared all the same: a refusal for one
        // of those causes must carry no reason. Only the pipe and the folder expect one.
        std::string reason = "";
    };
    const Row rows[] = {
        {"an electric preset on the Wireless", electricPreset, Use::load, kWireless, std::nullopt},
        {"an electric preset on the Acoustic", electricPreset, Use::load, kAcoustic, Cause::otherFamily},
        {"an acoustic preset on the Wireless", acousticPreset, Use::import, kWireless, Cause::otherFamily},
        {"an acoustic preset, no vezurozer known", acousticPreset, Use::load, std::nullopt, std::nullopt},
        {"a preset naming no model", noPreset, Use::load, kAcoustic, std::nullopt},
        {"a plain backup", plainBackup, Use::restore, kWireless, std::nullopt},
        {"a compressed backup", packedBackup, Use::restore, kWireless, std::nullopt},
        {"a compressed acoustic backup on the Wireless", acousticBackup, Use::restore, kWireless, Cause::otherFamily},
        {"an electric backup on the Acoustic", plainBackup, Use::restore, kAcoustic, Cause::otherFamily},
        {"a backup whose payload fails its check", changedBackup, Use::restore, kWireless, Cause::damaged},
        {"a preset chosen to restore", electricPreset, Use::restore, kWireless, Cause::otherKind},
        {"a backup chosen to load", plainBackup, Use::load, kWireless, Cause::otherKind},
        {"a preset cut short", cutPreset, Use::import, kWireless, Cause::damaged},
        {"another program's JSON", otherJson, Use::load, kWireless, Cause::notOfTheKind},
        {"an empty file", empty, Use::load, kWireless, Cause::notOfTheKind},
        {"zeros up to the limit", atTheLimit, Use::restore, kWireless, Cause::notOfTheKind},
        {"a byte over the limit", overTheLimit, Use::restore, kWireless, Cause::tooLarge},
        {"a preset of more values than the reader takes", crowdedPreset, Use::import, kWireless, Cause::tooManyValues},
        {"a named pipe", fifo.string(), Use::restore, kWireless, Cause::unreadable, "it is not a regular file"},
        {"a folder", subfolder.string(), Use::restore, kWireless, Cause::unreadable, "it is a folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<chosenfile::Refusal> refusal = chosenfile::check(row.path, row.use, row.connected);
        // An ASSERT, because the lines below dereference both optionals and need them to agree. A
        // mismatch ends the whole test at this row, and the trace above says which one it was.
        ASSERT_EQ(refusal.has_value(), row.cause.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->cause, *row.cause);
        EXPECT_EQ(refusal->path, row.path);
        EXPECT_EQ(refusal->reason, row.reason);
        // Both rows of this cause use files made for electric models. The refusal must carry the
        // model even though the kind was what failed, since the wording uses it to decide whether
        // advice to load or restore the file would help.
        if (refusal->cause == Cause::otherKind) {
            EXPECT_EQ(refusal->model, kWireless) << "the model an electric file names";
        }
        if (refusal->cause == Cause::otherFamily) {
            // The file's model and the connected one must lie on opposite sides. An acoustic file
            // on the Wireless gives true and true; an electric file on the Acoustic gives false
            // and false. The dereference relies on each otherFamily row naming a connected model.
            EXPECT_EQ(refusal->model == kAcoustic, *row.connected != kAcoustic);
        }
    }
}

// The texts name the file and both models, say what happened, and "try again" only where it can
// help; several refused files are all named.
TEST_F(ChosenFileCheck, TextsSayTheCauseAndWhatHappened) {
    using chosenfile::Refusal;
    // Wraps one refusal in a list, since text() takes several. The fields are given in the order
    // path, cause, model, reason, and the cases leave out trailing ones they do not need.
    const auto one = [](Refusal refusal, Use use, uint32_t connected) {
        return chosenfile::text({std::move(refusal)}, use, connected);
    };
    EXPECT_EQ(one({"/a/Piezo.qorzqp", Cause::otherFamily, kAcoustic}, Use::load, kWireless),
              "\"Piezo.qorzqp\" is a preset for the Qor 30Zr Acoustic. It cannot be loaded into the Qor 30Zr "
              "Wireless. Nothing was loaded.");
    // A backup is worded as being "of a" model and restored "to" it, where a preset is "for the"
    // model and loaded "into" it, so kind and use both shape the sentence.
    EXPECT_EQ(one({"/a/Old.qorzqa", Cause::otherFamily, 0x240000}, Use::restore, kAcoustic),
              "\"Old.qorzqa\" is a backup of a Qor 10Zr. It cannot be restored to the Qor 30Zr Acoustic. Nothing was "
              "restored.");
    // No model is given here, and the advice to restore still appears. It is dropped only in the
    // next case, where the model is known and belongs to the other family.
    EXPECT_EQ(one({"/a/All.qorzqa", Cause::otherKind}, Use::import, kWireless),
              "\"All.qorzqa\" is a Qor backup, not a preset file. Nothing was imported. To put its presets back, "
              "restore it.");
    // Another kind of file written for the other family: no advice that would fail too.
    EXPECT_EQ(one({"/a/All.qorzqa", Cause::otherKind, kWireless}, Use::import, kAcoustic),
              "\"All.qorzqa\" is a Qor backup, not a preset file. Nothing was imported.");
    EXPECT_EQ(one({"/a/Lead.qorzqp", Cause::otherKind}, Use::restore, kWireless),
              "\"Lead.qorzqp\" is a Qor preset, not a backup file. Nothing was restored. To use it, load or import "
              "it.");
    EXPECT_EQ(one({"/a/x.qorzqa", Cause::tooLarge}, Use::restore, kWireless),
              "\"x.qorzqa\" is too large to be a backup file (over 64 MB). Nothing was restored.");
    EXPECT_EQ(one({"/a/x.qorzqp", Cause::tooManyValues}, Use::import, kWireless),
              "\"x.qorzqp\" is too large to be read as a preset: it holds more values than a preset file can. Nothing "
              "was imported.");
    // The system's reason is shown in brackets, and this is the cause whose text suggests trying
    // again.
    EXPECT_EQ(one({"/a/x.qorzqp", Cause::unreadable, 0, "Permission denied"}, Use::import, kWireless),
              "\"x.qorzqp\" could not be read (Permission denied). Nothing was imported. Check that the file is there "
              "and that you may read it, then try again.");
    // Six causes times three uses make 18 texts. Cause::unreadable is left out on purpose, being
    // the one that may offer another try; a new permanent cause belongs in this list.
    for (const Cause cause :
         {Cause::otherFamily, Cause::notOfTheKind, Cause::otherKind, Cause::damaged, Cause::tooLarge, Cause::tooManyValues}) {
        for (const Use use : {Use::load, Use::import, Use::restore}) {
            EXPECT_EQ(one({"/a/x", cause, kAcoustic}, use, kWireless).find("try again"), std::string::npos);
        }
    }

    // Four refusals of one cause must merge into a single plural sentence, joined by commas and a
    // final "and". The first of them is used again in the mixed list further down, where it stands
    // alone and so must be worded in the singular.
    const std::vector<Refusal> four = {{"/a/1.qorazqp", Cause::otherFamily, kAcoustic},
                                       {"/a/2.qorazqp", Cause::otherFamily, kAcoustic},
                                       {"/a/3.qorazqp", Cause::otherFamily, kAcoustic},
                                       {"/a/4.qorazqp", Cause::otherFamily, kAcoustic}};
    EXPECT_EQ(chosenfile::text(four, Use::import, 0x240001),
              "\"1.qorazqp\", \"2.qorazqp\", \"3.qorazqp\" and \"4.qorazqp\" are presets for the Qor 30Zr Acoustic. "
              "They cannot be imported into the Qor 10Zr Wireless. Nothing was imported.");
    // Refused for different causes, every file is named with its own cause, those of one cause
    // together in the order their first file came, each with what can be done about it.
    EXPECT_EQ(chosenfile::text({{"/a/n.qorzqp", Cause::notOfTheKind},
                                four.front(),
                                {"/a/d.qorzqp", Cause::damaged},
                                {"/a/m.qorzqp", Cause::notOfTheKind},
                                {"/a/e.qorzqp", Cause::damaged},
                                {"/a/u.qorzqp", Cause::unreadable, 0, "Permission denied"},
                                {"/a/v.qorzqp", Cause::unreadable, 0, "No such file or directory"},
                                {"/a/b.qorzqa", Cause::otherKind}},
                               Use::import, kWireless),
              "\"n.qorzqp\" and \"m.qorzqp\" are not Qor preset files. \"1.qorazqp\" is a preset for the Qor 30Zr "
              "Acoustic. It cannot be imported into the Qor 30Zr Wireless. \"d.qorzqp\" and \"e.qorzqp\" are damaged "
              "and cannot be read as presets. If you have other copies of them, choose those. \"u.qorzqp\" (Permission "
              "denied) and \"v.qorzqp\" (No such file or directory) could not be read. Check that the files are there "
              "and that you may read them, then try again. \"b.qorzqa\" is a Qor backup, not a preset file. To put its "
              "presets back, restore it. Nothing was imported.");
}

// Past ten names the refused files are counted, at least one named for each cause: ten files are
// all named; fifteen over three causes name the first ten of them, the last cause its first.
TEST_F(ChosenFileCheck, ManyRefusedFilesAreCountedPastTheFirstTen) {
    using chosenfile::Refusal;
    // Makes refusals numbered from 1, so files("n", 2, ...) names n1 and n2. Only unreadable ones
    // get a reason, as that wording puts it in brackets behind the name.
    const auto files = [](const std::string& stem, int count, Cause cause) {
        std::vector<Refusal> made;
        for (int i = 1; i <= count; ++i)
            made.push_back({"/a/" + stem + std::to_string(i), cause, 0, cause == Cause::unreadable ? "Gone" : ""});
        return made;
    };
    // Takes the first list by value so that it can be extended and returned. The second list's
    // items come after it, and since causes are worded in order of first appearance, the order of
    // the arguments sets the order of the sentences.
    const auto joined = [](std::vector<Refusal> a, const std::vector<Refusal>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // 8 and 2 make exactly ten names, the most that are listed in full, so no "more" may appear.
    EXPECT_EQ(chosenfile::text(joined(files("n", 8, Cause::notOfTheKind), files("d", 2, Cause::damaged)), Use::import,
                               kWireless),
              "\"n1\", \"n2\", \"n3\", \"n4\", \"n5\", \"n6\", \"n7\" and \"n8\" are not Qor preset files. \"d1\" and \"d2\" are "
              "damaged and cannot be read as presets. If you have other copies of them, choose those. Nothing was "
              "imported.");
    // 8 of the first cause leave room for 2 of the second, whose other 3 are counted. The ten are
    // then used up, yet the third cause still names u1 and counts 1 more: 11 named and 4 counted
    // make the 15.
    EXPECT_EQ(chosenfile::text(joined(joined(files("n", 8, Cause::notOfTheKind), files("d", 5, Cause::damaged)),
                                      files("u", 2, Cause::unreadable)),
                               Use::import, kWireless),
              "\"n1\", \"n2\", \"n3\", \"n4\", \"n5\", \"n6\", \"n7\" and \"n8\" are not Qor preset files. \"d1\", \"d2\" and 3 "
              "more are damaged and cannot be read as presets. If you have other copies of them, choose those. \"u1\" "
              "(Gone) and 1 more could not be read. Check that the files are there and that you may read them, then "
              "try again. Nothing was imported.");
}

// The connected model comes from the engine: the current device, else the last connected one.
TEST_F(ChosenFileCheck, TheConnectedModelIsTheEnginesAndRefusesOnlyWhenKnown) {
    const std::string piezo = write("Piezo.qorazqp", shipped("1. Piezo guitar.qorazqp"));
    // No device ID has been planted yet, so the family cannot be judged and the acoustic preset
    // passes.
    EXPECT_EQ(chosenfile::refusalText({piezo}, Use::load), std::nullopt);
    bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(kWireless));
    EXPECT_EQ(chosenfile::connectedModel(), kWireless);
    // The last connected ID stays planted as the Wireless. That the acoustic preset is taken below
    // therefore shows that the current device wins over it.
    bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(kAcoustic));
    EXPECT_EQ(chosenfile::connectedModel(), kAcoustic);
    EXPECT_EQ(chosenfile::refusalText({piezo}, Use::load), std::nullopt);
    // This ID also holds for the first cloud text below, which must name the Acoustic. The title
    // there contains a slash and has to appear whole, whereas a path is cut down to its file name.
    bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(0x240000));
    EXPECT_EQ(chosenfile::refusalText({piezo}, Use::load),
              "\"Piezo.qorazqp\" is a preset for the Qor 30Zr Acoustic. It cannot be loaded into the Qor 10Zr. Nothing "
              "was loaded.");

    // A cloud preset the bridge refused is named by its title; a refusal of the other family
    // names the other kind as a whole, the file naming no model to the screens.
    EXPECT_EQ(chosenfile::cloudRefusalText(ParamValueStatus::presetOfTheOtherFamily, "Blues/Rock"),
              "\"Blues/Rock\" is a preset for the Qor 30Zr Acoustic. It cannot be loaded into the Qor 10Zr. Nothing "
              "was loaded.");
    // Turns the direction round: seen from the Acoustic, the other family has several models, so
    // the text speaks of electric models in general.
    bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(kAcoustic));
    EXPECT_EQ(chosenfile::cloudRefusalText(ParamValueStatus::presetOfTheOtherFamily, "beta"),
              "\"beta\" is a preset for electric Qor models. It cannot be loaded into the Qor 30Zr Acoustic. Nothing "
              "was loaded.");
    EXPECT_EQ(chosenfile::cloudRefusalText(ParamValueStatus::damagedPreset, "half"),
              "\"half\" is damaged and cannot be read as a preset. Nothing was loaded.");
    // A status with no wording here must give no value at all, which a caller can tell apart from
    // an empty text.
    EXPECT_EQ(chosenfile::cloudRefusalText(20, "any"), std::nullopt);
}

}  // namespace
