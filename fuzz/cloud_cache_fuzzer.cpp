// The cloud client's cache files (cloud/manager/CloudAssetManager.h): "userPresetInfo.json" with
// the revisions and dates of the user's cloud presets, the cached preset files whose meta names
// the preset and its tone id, and the agreement text's "eula.json", as the disk hands them back.
//
// Properties: the preset information reads exactly as the file's JSON object, or as an empty
// dictionary when it is not one; the stored revision and posted date of a preset are its
// entry's ("revision" as a number, -1 and "N/A" without the file); a preset file's tone id is
// its meta "tnid" (a non-negative integer, a bool, or a text of decimal digits alone; anything
// else 0; a file that is no JSON the largest id) and its name the meta "name" as text; the tone
// id becomes a file name of decimal digits only (the cache folder's file names are made of it); a
// manager without an agreement text takes the "eula" member of "eula.json" as text when it is
// not empty. The offline view of the cached presets (what a manager that is not signed in loads
// when the internet is gone) holds exactly the records a model of the cache folder's files and
// the preset information gives: a file "<id>.qorzqp" directly in the folder, for an id in the
// canonical decimal form of a 64-bit tone id, whose entry is an object with a revision of at
// least 1 or a state of an edit or a new preset not yet sent (an owed deletion's file never
// loads, whatever revision the entry carries), and whose bytes are JSON with a meta name; the
// record holds the file's path, that name, the entry's "posted" as text and its "revision" (0
// for an entry not unsent whose "was" is the file's SHA-256: the copy it replaced). A journal an
// earlier version left beside the information (the cache folder's file of that name in the
// input) is folded in as a model of its records says.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

struct Cache {
    std::string root;
    zqtest::RecordingIntegrator integrator;
    std::unique_ptr<CloudAssetManager> manager;
};

Cache& cache() {
    static Cache* const shared = [] {
        // The web client of the process answers to the loopback peer before a manager starts
        // it, as in every cloud target, so that no target run after this one in the same
        // process reaches out to the service.
        zqfuzz::cloudPeer();
        auto* made = new Cache;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") + "/cloud-cache-fuzz-" +
                     std::to_string(::getpid());
        fs::create_directories(made->root);
        made->manager = std::make_unique<CloudAssetManager>(
            &made->integrator, &made->integrator, made->root, "QorFuzz", "1.0.0",
            "0123456789abcdef0123456789abcdef", 0, false, true, ".qorzqp", 0x240002u);
        return made;
    }();
    return *shared;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

// A tone id as a preset's meta holds it.
uint64_t toneIDOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
        case kVarInt64: {
            const int64_t number = value.type() == kVarInt64 ? value.int64Value() : value.toInt32();
            return number < 0 ? 0 : static_cast<uint64_t>(number);
        }
        case kVarUInt8:
        case kVarUInt32:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarBool:
            return value.toBool() ? 1 : 0;
        case kVarString: {
            const std::string text = textOf(ZqString(value, false));
            if (text.empty()) {
                return 0;
            }
            uint64_t number = 0;
            for (const char c : text) {
                const auto digit = static_cast<uint64_t>(c - '0');
                if (c < '0' || c > '9' || number > (UINT64_MAX - digit) / 10) {
                    return 0;
                }
                number = number * 10 + digit;
            }
            return number;
        }
        default:
            return 0;
    }
}

bool decimalDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The state an entry of the preset information gives: an integer or a bool within 32 bits, or
// a text that is wholly a decimal number within 32 bits (a minus sign, then digits); no other
// value gives one, and an entry without one is in sync (0).
int32_t stateOf(const ZqVariant& entry) {
    const ZqVariant& value = entry.dictionary() != nullptr ? entry.get("state") : entry;
    int64_t number = 0;
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarBool:
        case kVarInt32:
            return value.toInt32();
        case kVarUInt32:
            number = value.toUInt32();
            break;
        case kVarInt64:
            number = value.int64Value();
            break;
        case kVarUInt64:
            if (value.uint64Value() > INT32_MAX) {
                return 0;
            }
            number = static_cast<int64_t>(value.uint64Value());
            break;
        case kVarString: {
            const std::string text = textOf(ZqString(value, false));
            const bool negative = !text.empty() && text[0] == '-';
            if (text.size() == (negative ? 1u : 0u)) {
                return 0;
            }
            for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
                if (text[i] < '0' || text[i] > '9') {
                    return 0;
                }
                number = number * 10 + (text[i] - '0');
                if (number > static_cast<int64_t>(INT32_MAX) + 1) {
                    return 0;
                }
            }
            number = negative ? -number : number;
            break;
        }
        default:
            return 0;
    }
    return number < INT32_MIN || number > INT32_MAX ? 0 : static_cast<int32_t>(number);
}

// The canonical decimal form of a 64-bit tone id: digits, no leading zero, at most 2^64 - 1.
bool canonicalToneID(const std::string& text) {
    if (!decimalDigits(text) || text.size() > 20 || (text[0] == '0' && text.size() > 1)) {
        return false;
    }
    return text.size() < 20 || text <= "18446744073709551615";
}

// The lowercase hexadecimal SHA-256 of bytes, as entries record the bytes they hold.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const uint8_t none = 0;
    EVP_Digest(bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data()),
               bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

bool unsentState(int32_t state) {
    return state >= 2 && state <= 4;
}

// The entries after the journal an earlier version left beside the preset information: one
// record a line ({"set": id, "entry": value} or {"remove": id}; a line that is no object, the
// last one when no line break ends it, and one without an id count for nothing). A record is
// applied only where it is not older than the entry there: a set never lowers a revision nor,
// at the same revision, marks as sent an entry held unsent; a removal (or a set of no object)
// never takes an entry held at a newer revision than the journal's own last set of it, nor one
// whose cached preset file is there. Gives the count of records applied.
int foldJournal(ZqVariant& entries, const std::string& journal,
                const std::function<bool(const std::string&)>& presetFileExists) {
    int applied = 0;
    std::map<std::string, int32_t> journalRevisions;
    size_t at = 0;
    while (at < journal.size()) {
        const size_t end = journal.find('\n', at);
        if (end == std::string::npos) {
            break;  // cut short: never reported written
        }
        ZqBuffer line;
        line.append(journal.data() + at, end - at);
        at = end + 1;
        ZqVariant record;
        if (line.length() == 0 || !ZqVariant::fromJSON(line, record) ||
            record.dictionary() == nullptr) {
            continue;
        }
        const ZqVariant& removed = record.get("remove");
        const ZqVariant& entry = record.get("entry");
        const std::string id =
            textOf(ZqString(removed.isNull() ? record.get("set") : removed, false));
        if (id.empty()) {
            continue;
        }
        const ZqVariant& held = entries.get(id.c_str());
        const bool holds = !entries.dictionary()->find(ZqVariant(id.c_str())).atEnd();
        if (removed.isNull() && entry.dictionary() != nullptr) {
            const int32_t revision = entry.get("revision").toInt32();
            journalRevisions[id] = revision;
            if (holds && held.dictionary() != nullptr) {
                const int32_t heldRevision = held.get("revision").toInt32();
                if (revision < heldRevision ||
                    (revision == heldRevision && unsentState(stateOf(held)) &&
                     !unsentState(stateOf(entry)))) {
                    continue;
                }
            }
            entries[id.c_str()] = entry;
            ++applied;
            continue;
        }
        if (!holds) {
            applied += removed.isNull() ? 0 : 1;
            continue;
        }
        const auto known = journalRevisions.find(id);
        if ((known != journalRevisions.end() && held.dictionary() != nullptr &&
             held.get("revision").toInt32() > known->second) ||
            presetFileExists(id)) {
            continue;
        }
        if (removed.isNull()) {
            entries[id.c_str()] = entry;
        } else {
            ZqVariant::Dictionary* members = entries.dictionary();
            auto member = members->find(ZqVariant(id.c_str()));
            members->remove(member);
        }
        ++applied;
    }
    return applied;
}

// A name the input can give a file of the cache folder.
bool fileName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The offline view of the cached presets: a manager that is not signed in, in a folder of its
// own, with the preset information and the cache folder's files (name and bytes, in turn) as an
// earlier run left them, loses the internet.
void checkOfflineView(Cache& shared, const ZqVariant& fileInfo, bool object,
                      const std::string& infoText, zqfuzz::ByteReader& reader) {
    const std::string extension = ".qorzqp";
    std::map<std::string, std::string> files;
    while (!reader.atEnd()) {
        const std::string name = reader.until(0xFF);
        const std::string bytes = reader.until(0xFF);
        if (fileName(name)) {
            files[name] = bytes;
        }
    }
    const std::string root = shared.root + "/offline";
    std::error_code error;
    fs::remove_all(root, error);
    CloudAssetManager manager(&shared.integrator, &shared.integrator, root, "QorFuzz", "1.0.0",
                              "0123456789abcdef0123456789abcdef", 0, false, true, extension,
                              0x240002u);
    const std::string folder = manager.userPresetFolder();
    writeFile(root + "/userPresetInfo.json", {infoText.begin(), infoText.end()});
    // A file named as the journal goes beside the information, where an earlier version left it.
    const std::string journalName = "userPresetInfo.journal";
    const auto journal = files.find(journalName);
    const bool withJournal = journal != files.end();
    const std::string journalText = withJournal ? journal->second : std::string();
    if (withJournal) {
        writeFile(root + "/" + journalName, {journalText.begin(), journalText.end()});
        files.erase(journal);
    }
    for (const auto& [name, bytes] : files) {
        writeFile(folder + "/" + name, {bytes.begin(), bytes.end()});
    }
    ZqVariant info = fileInfo;
    int applied = 0;
    if (withJournal) {
        applied = foldJournal(info, journalText, [&](const std::string& id) {
            return canonicalToneID(id) && files.count(id + extension) != 0;
        });
    }
    std::map<std::string, UserCloudPresetRecord> model;
    for (const auto& [name, bytes] : files) {
        if (name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        const std::string id = name.substr(0, name.size() - extension.size());
        const ZqVariant& entry = info.get(id.c_str());
        if (!canonicalToneID(id) || entry.dictionary() == nullptr) {
            continue;
        }
        const int32_t state = stateOf(entry);
        int32_t revision = entry.get("revision").toInt32();
        const bool unsent = state == 2 || state == 3;
        // An owed deletion's file is one a run left behind, whatever revision it carries.
        if (state == 4 || (revision < 1 && !unsent)) {
            continue;
        }
        ZqBuffer buffer;
        buffer.append(bytes.data(), bytes.size());
        ZqVariant preset;
        if (!ZqVariant::fromJSON(buffer, preset)) {
            continue;
        }
        const std::string presetName =
            textOf(ZqString(preset.get("data").get("meta").get("name"), false));
        // A run ended before the copy an entry in sync records ("was": the digest of the copy
        // it replaces) took this one's place: the service's revision is fetched again.
        if (!unsent && !entry.get("was").isNull() &&
            textOf(ZqString(entry.get("was"), false)) == sha256(bytes)) {
            revision = 0;
        }
        if (!presetName.empty()) {
            model[id] =
                UserCloudPresetRecord{folder + "/" + name, presetName,
                                      textOf(ZqString(entry.get("posted"), false)), revision};
        }
    }

    // What a manager starting on this folder reads, taken before this one folds the journal away:
    // valid only with an object in the file or a record applied over it.
    if (withJournal) {
        ZqVariant atStart;
        ZQ_FUZZ_CHECK(CloudAssetManager::readUserPresetInfoAt(root, extension, atStart) ==
                          (object || applied > 0),
                      "the information a starting manager reads is " +
                          std::string(object || applied > 0 ? "refused" : "taken") + " (" +
                          std::to_string(applied) + " record(s) applied)");
        std::string where;
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(atStart, info, zqfuzz::Compare::kExact, &where),
            "the information a starting manager reads differs from the model at " + where);
    }
    ZQ_FUZZ_CHECK(manager.internetAccessTerminated() == CloudResult::kSuccess,
                  "the loss of the internet was refused");
    std::vector<std::string> list;
    for (const auto& [id, record] : model) {
        list.push_back(record.name);
        list.push_back(id);
        const UserCloudPresetRecord held = manager.userPresetRecordForTesting(id);
        ZQ_FUZZ_CHECK(held.path == record.path && held.name == record.name &&
                          held.posted == record.posted && held.revision == record.revision,
                      "the offline record of \"" + id + "\" is (\"" + held.path + "\", \"" +
                          held.name + "\", \"" + held.posted + "\", " +
                          std::to_string(held.revision) + ") instead of (\"" + record.path +
                          "\", \"" + record.name + "\", \"" + record.posted + "\", " +
                          std::to_string(record.revision) + ")");
        ZQ_FUZZ_CHECK(manager.loadUserCloudPreset(id) == record.path &&
                          manager.getUserCloudPresetField(id) == record.posted,
                      "the offline preset \"" + id + "\" is handed out otherwise");
    }
    const std::vector<std::string> loaded = manager.getUserCloudPresetData();
    std::string names;
    for (size_t i = 1; i < loaded.size(); i += 2) {
        names += " \"" + loaded[i] + "\"";
    }
    ZQ_FUZZ_CHECK(loaded == list, "the offline view holds the presets" + names + " of " +
                                      std::to_string(files.size()) + " file(s), not the " +
                                      std::to_string(model.size()) + " of the model");
    ZQ_FUZZ_CHECK(manager.offlineUserCloudPresetsAvailable() == !model.empty(),
                  "offline presets said available when the view holds none, or the reverse");
    if (withJournal) {
        ZqVariant read;
        ZQ_FUZZ_CHECK(manager.readUserPresetInfo(read) == (object || applied > 0),
                      "the information with the journal folded in is " +
                          std::string(object || applied > 0 ? "refused" : "read") + " (" +
                          std::to_string(applied) + " record(s) applied)");
        std::string where;
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(read, info, zqfuzz::Compare::kExact, &where),
            "the information with the journal folded in differs from the model at " + where);
        std::ifstream kept(root + "/" + journalName + ".old", std::ios::binary);
        const std::string keptText((std::istreambuf_iterator<char>(kept)),
                                   std::istreambuf_iterator<char>());
        ZQ_FUZZ_CHECK(
            kept.is_open() && keptText == journalText && !fs::exists(root + "/" + journalName),
            "the folded journal was not kept aside whole");
    }
    // Records folded in replace an information file that held bytes it could not read only once
    // those bytes are kept aside; an empty one has nothing to keep.
    ZQ_FUZZ_CHECK(fs::exists(root + "/userPresetInfo.json.unreadable") ==
                      (applied > 0 && !object && !infoText.empty()),
                  "the preset information was kept aside as unreadable, or not, against the model");
    // Only records folded in write the information: the view itself reads it.
    if (applied == 0) {
        std::ifstream file(root + "/userPresetInfo.json", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        ZQ_FUZZ_CHECK(bytes == infoText, "the offline view changed the preset information");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    Cache& shared = cache();
    CloudAssetManager& manager = *shared.manager;
    // The files, separated by 0xFF bytes (which UTF-8 text never holds): the preset information,
    // a cached preset file, the agreement text's file, a preset id to look up, then for the
    // offline view the cache folder's files, each a name and its bytes.
    zqfuzz::ByteReader reader(data, size);
    const std::string infoText = reader.until(0xFF);
    const std::string presetText = reader.until(0xFF);
    const std::string eulaText = reader.until(0xFF);
    const std::string lookedUp = reader.until(0xFF);
    writeFile(shared.root + "/userPresetInfo.json", {infoText.begin(), infoText.end()});
    writeFile(shared.root + "/eula.json", {eulaText.begin(), eulaText.end()});

    ZqVariant info;
    const bool read = manager.readUserPresetInfo(info);
    ZQ_FUZZ_CHECK(info.dictionary() != nullptr && (read || info.count() == 0),
                  "the preset information is not a dictionary, or not an empty one when refused");
    ZqBuffer infoBuffer;
    infoBuffer.append(infoText.data(), infoText.size());
    ZqVariant infoModel;
    const bool object =
        ZqVariant::fromJSON(infoBuffer, infoModel) && infoModel.dictionary() != nullptr;
    ZQ_FUZZ_CHECK(read == object, std::string("the preset information was ") +
                                      (read ? "read" : "refused"));
    if (read && object) {
        std::string where;
        ZQ_FUZZ_CHECK(zqfuzz::sameVariant(info, infoModel, zqfuzz::Compare::kExact, &where),
                      "the preset information differs from the file's object at " + where);
    }

    ZqBuffer preset;
    if (!presetText.empty()) {
        preset.append(presetText.data(), presetText.size());
    }
    const uint64_t toneID = CloudAssetManager::getPresetToneID(preset);
    const std::string name = CloudAssetManager::getPresetName(preset);
    const std::string presetID = CloudAssetManager::toneIDToString(toneID);
    ZQ_FUZZ_CHECK(decimalDigits(presetID), "a tone id becomes the file name \"" + presetID + "\"");
    ZqVariant presetModel;
    if (!ZqVariant::fromJSON(preset, presetModel)) {
        ZQ_FUZZ_CHECK(toneID == UINT64_MAX && name.empty(),
                      "a preset file that is no JSON gave a tone id or a name");
    } else {
        const ZqVariant& meta = presetModel.get("data").get("meta");
        ZQ_FUZZ_CHECK(toneID == toneIDOf(meta.get("tnid")),
                      "tone id " + std::to_string(toneID) + " instead of " +
                          std::to_string(toneIDOf(meta.get("tnid"))));
        ZQ_FUZZ_CHECK(name == textOf(ZqString(meta.get("name"), false)),
                      "the preset's name is not its meta \"name\"");
    }
    for (const std::string& id : {presetID, lookedUp}) {
        const int32_t revision = manager.getStoredRevision(id);
        const std::string posted = manager.getStoredPostedDate(id);
        const ZqVariant& entry = infoModel.get(id.c_str());
        ZQ_FUZZ_CHECK(revision == (object ? entry.get("revision").toInt32() : -1),
                      "the stored revision of \"" + id + "\" is " + std::to_string(revision));
        ZQ_FUZZ_CHECK(posted == (object ? textOf(ZqString(entry.get("posted"), false)) : "N/A"),
                      "the stored date of \"" + id + "\" is \"" + posted + "\"");
    }
    // The agreement text: a manager that holds none takes the file's "eula" member as text
    // when it is not empty. The shared manager keeps the first text it took, so a fresh one in a
    // folder of its own reads each file.
    const std::string eulaRoot = shared.root + "/agreement";
    fs::create_directories(eulaRoot);
    writeFile(eulaRoot + "/eula.json", {eulaText.begin(), eulaText.end()});
    std::string expectedEula;
    ZqBuffer eulaBuffer;
    eulaBuffer.append(eulaText.data(), eulaText.size());
    ZqVariant eulaModel;
    if (ZqVariant::fromJSON(eulaBuffer, eulaModel)) {
        expectedEula = textOf(ZqString(eulaModel.get("eula"), false));
    }
    if (!expectedEula.empty()) {
        CloudAssetManager fresh(&shared.integrator, &shared.integrator, eulaRoot, "QorFuzz",
                                "1.0.0", "0123456789abcdef0123456789abcdef", 0, false, true,
                                ".qorzqp", 0x240002u);
        fresh.loadCachedEulaText();
        // With a text in memory no request is made.
        const std::string taken = fresh.getEulaText();
        ZQ_FUZZ_CHECK(taken == expectedEula, "the agreement text read is \"" + taken +
                                                 "\" instead of the file's \"" + expectedEula +
                                                 "\"");
    }
    manager.loadCachedEulaText();
    if (!reader.atEnd()) {
        checkOfflineView(shared, object ? infoModel : ZqVariant(kVarDictionary), object, infoText,
                         reader);
    }
    return 0;
}
