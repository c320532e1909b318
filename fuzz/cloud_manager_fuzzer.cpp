// The cloud service's answers as the cloud asset manager reads them (cloud/manager): the release
// list of a device (the release catalogue) and a page of the shared-preset search, served over
// HTTP on loopback, whatever the body. The model reads the body's "data" with the web client's
// envelope reader (which the cloud_answer target checks against a model of its own) and takes
// the operation's member from it; this target checks what the manager makes of that.
//
// Input: one byte (bit 0: search or release list; bits 1-2: the search page), then the body.
//
// Properties, against a model of the manager's rules over the web client's answer:
// - release list: the dictionaries among "releases"; none (or no array) keeps nothing (no record,
//   version 0); otherwise the device's latest version is the first record's "version" text as
//   the release version reader packs it, and each record reads back as the record's members:
//   the id by the unsigned rule, texts as the member's text (numbers in decimal, floats as "%f"
//   cut after 30 bytes, "true" and "false", else empty), the date and size by the signed rule;
//   no record past the list's end;
// - search: "tones" when it is an array; a failed answer, or an empty second or later page,
//   keeps the previous page (the empty later page answers "nothing further"); otherwise the
//   page is the tones' records by id
//   (the last of an id wins) in the order of their ids' numbers, each with name, id, user rating
//   ("0" when empty), community rating and author; the posted date of each id, "N/A" for another;
//   ratings as the leading integer of their text, clamped to 32 bits.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CloudAssetManager.h"
#include "FirmwareRelease.h"
#include "FuzzCloudPeer.h"
#include "FuzzCloudText.h"
#include "FuzzSupport.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

// Release lists stay in the manager for the process; each input asks for another device, and a
// new manager replaces the old one every kDevicesPerManager inputs.
constexpr uint32_t kDevicesPerManager = 256;

struct State {
    std::string root;
    std::unique_ptr<CloudAssetManager> manager;
    uint32_t nextDevice = 0;
    std::vector<std::string> page;  // the search page the manager holds, as the model has it
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") +
                     "/cloud-manager-fuzz-" + std::to_string(::getpid());
        fs::create_directories(made->root);
        return made;
    }();
    return *shared;
}

CloudAssetManager& manager(State& s) {
    if (s.manager == nullptr || s.nextDevice == kDevicesPerManager) {
        s.manager.reset();
        s.manager = std::make_unique<CloudAssetManager>(nullptr, nullptr, s.root, "QorFuzz",
                                                        "1.0.0", "0123456789abcdef0123456789abcdef",
                                                        0, true, true, ".qorzqp", 0x240002u);
        s.nextDevice = 0;
        s.page.clear();
    }
    return *s.manager;
}

// A member's text as the manager keeps it.
std::string textOf(const ZqVariant& value) {
    return zqfuzz::cloudText(value);
}

// Decimal digits to the end, within 64 bits; else 0.
uint64_t digitsOnly(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

uint64_t unsignedOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
            return value.toInt32() < 0 ? 0 : static_cast<uint64_t>(value.toInt32());
        case kVarInt64:
            return value.int64Value() < 0 ? 0 : static_cast<uint64_t>(value.int64Value());
        case kVarUInt8:
        case kVarUInt32:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarBool:
            return value.toBool() ? 1 : 0;
        case kVarString:
            return digitsOnly(textOf(value));
        default:
            return 0;
    }
}

int64_t signedOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
            return value.toInt32();
        case kVarInt64:
            return value.int64Value();
        case kVarString: {
            const std::string text = textOf(value);
            if (!text.empty() && text[0] == '-') {
                const uint64_t magnitude = digitsOnly(text.substr(1));
                return magnitude <= uint64_t{INT64_MAX} + 1 ? static_cast<int64_t>(0 - magnitude)
                                                            : 0;
            }
            break;
        }
        default:
            break;
    }
    const uint64_t magnitude = unsignedOf(value);
    return magnitude <= uint64_t{INT64_MAX} ? static_cast<int64_t>(magnitude) : 0;
}

// The leading integer of a text (blanks, a sign, digits), clamped to 32 bits.
int32_t leadingInteger(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The answer's "data" as the web client's envelope reader hands it out (that reader has a model
// of its own in the cloud_answer target); false when the envelope fails.
bool dataOf(UxWeb& web, const ZqBuffer& body, ZqVariant& data) {
    return body.length() != 0 && web.parseAnswer("fuzz", body, data);
}

void checkReleases(CloudAssetManager& cloud, uint32_t midiId, UxWeb& web, const ZqBuffer& body) {
    // The release list is the dictionaries among "releases" (anything else carries no release).
    ZqVariant data;
    const bool answered = dataOf(web, body, data);
    ZqVariant records(kVarArray);
    if (answered && data.get("releases").array() != nullptr) {
        const ZqVariant::Array& elements = *data.get("releases").array();
        for (uint32_t i = 0; i < elements.count(); ++i) {
            if (elements[i].type() == kVarDictionary) {
                records.array()->append(elements[i]);
            }
        }
    }
    const ZqVariant::Array* list = records.array();
    const bool kept = list->count() != 0;
    const uint32_t latest = cloud.getLatestFlashFirmwareVersion(midiId);
    FirmwareRelease release;
    if (!kept) {
        ZQ_FUZZ_CHECK(latest == 0 && !cloud.getReleaseRecord(release, midiId, 0),
                      "a release list without records was kept");
        return;
    }
    const uint32_t expected = FirmwareReleaseVersion::parse(textOf((*list)[0].get("version")));
    ZQ_FUZZ_CHECK(latest == expected, "latest version " + std::to_string(latest) +
                                          ", the first record's " + std::to_string(expected));
    for (uint32_t i = 0; i < list->count(); ++i) {
        const ZqVariant& record = (*list)[i];
        const bool found = cloud.getReleaseRecord(release, midiId, i);
        ZQ_FUZZ_CHECK(found, "release record " + std::to_string(i) + " is missing");
        if (!found) {
            return;
        }
        const std::pair<std::string, const char*> texts[] = {
            {release.version, "version"},
            {release.description, "description"},
            {release.build_string, "build_string"},
            {release.md5Checksum, "md5Checksum"},
            {release.pre_update_url, "pre_update_url"},
            {release.post_update_url, "post_update_url"},
            {release.fail_update_url, "fail_update_url"},
            {release.shortnote, "shortnote"},
            {release.short_note, "short_note"},
            {release.release_date, "release_date"}};
        for (const auto& [got, member] : texts) {
            ZQ_FUZZ_CHECK(got == textOf(record.get(member)),
                          std::string("release ") + member + " \"" + got + "\", the record's \"" +
                              textOf(record.get(member)) + "\"");
        }
        ZQ_FUZZ_CHECK(release.id == unsignedOf(record.get("id")),
                      "release id " + std::to_string(release.id));
        ZQ_FUZZ_CHECK(release.filesize == signedOf(record.get("filesize")),
                      "release size " + std::to_string(release.filesize));
        ZQ_FUZZ_CHECK(release.release_date_unix == signedOf(record.get("release_date_unix")),
                      "release date " + std::to_string(release.release_date_unix));
        ZQ_FUZZ_CHECK(release.videoUrl.empty(), "a release has a video address");
    }
    ZQ_FUZZ_CHECK(!cloud.getReleaseRecord(release, midiId, list->count()),
                  "a release record past the list's end");
}

struct SearchRecord {
    std::string name, posted, author, rating, userRating;
};

void checkSearch(State& s, CloudAssetManager& cloud, uint32_t page, UxWeb& web,
                 const ZqBuffer& body) {
    // The page is "tones" when it is an array, else no record.
    ZqVariant data;
    const bool answered = dataOf(web, body, data);
    const ZqVariant tones =
        answered && data.get("tones").array() != nullptr ? data.get("tones") : ZqVariant(kVarArray);
    const CloudAssetManagerResult result = cloud.performCloudSearch("fuzz", page);
    std::map<std::string, SearchRecord> records;
    if (!answered || (page >= 2 && tones.count() == 0)) {
        ZQ_FUZZ_CHECK(result == (answered ? CloudResult::kNothingFurther : CloudResult::kSuccess),
                      "a search that read no page answered " + std::to_string(result));
    } else {
        ZQ_FUZZ_CHECK(result == CloudResult::kSuccess,
                      "a search page answered " + std::to_string(result));
        const ZqVariant::Array* list = tones.array();
        ZQ_FUZZ_CHECK(list != nullptr, "the search's tones are no array");
        for (uint32_t i = 0; list != nullptr && i < list->count(); ++i) {
            const ZqVariant& tone = (*list)[i];
            SearchRecord record{textOf(tone.get("name")), textOf(tone.get("posted")),
                                textOf(tone.get("author")), textOf(tone.get("rating")),
                                textOf(tone.get("users_rating"))};
            if (record.userRating.empty()) {
                record.userRating = "0";
            }
            records[textOf(tone.get("id"))] = record;
        }
        std::vector<std::pair<std::string, SearchRecord>> ordered(records.begin(), records.end());
        std::sort(ordered.begin(), ordered.end(), [](const auto& left, const auto& right) {
            return left.first.size() != right.first.size() ? left.first.size() < right.first.size()
                                                           : left.first < right.first;
        });
        s.page.clear();
        for (const auto& [id, record] : ordered) {
            s.page.insert(s.page.end(),
                          {record.name, id, record.userRating, record.rating, record.author});
        }
    }
    const std::vector<std::string> got = cloud.getCloudSearchResultsPresetData();
    ZQ_FUZZ_CHECK(got == s.page, "the search page has " + std::to_string(got.size()) +
                                     " texts, the model " + std::to_string(s.page.size()));
    for (const auto& [id, record] : records) {
        ZQ_FUZZ_CHECK(cloud.getCloudSearchPresetField(id) == record.posted,
                      "the posted date of \"" + id + "\"");
        ZQ_FUZZ_CHECK(cloud.getCloudSearchPresetCommunityRating(id) ==
                          (id.empty() ? 0 : leadingInteger(record.rating)),
                      "the community rating of \"" + id + "\" from \"" + record.rating + "\"");
        ZQ_FUZZ_CHECK(cloud.getCloudSearchPresetUserRating(id) ==
                          (id.empty() ? 0 : leadingInteger(record.userRating)),
                      "the user rating of \"" + id + "\" from \"" + record.userRating + "\"");
    }
    if (!answered || page < 2 || tones.count() != 0) {
        ZQ_FUZZ_CHECK(records.count("no such id") != 0 ||
                          cloud.getCloudSearchPresetField("no such id") == "N/A",
                      "an id outside the page has a posted date");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    peer.setBody(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    State& s = state();
    CloudAssetManager& cloud = manager(s);
    UxWeb::Ref web = UxWeb::getInstance();
    web->setToken("f00dfeed");
    ZqBuffer body;
    if (size > 1) {
        body.append(data + 1, size - 1);
    }
    if ((data[0] & 1) == 0) {
        checkReleases(cloud, 0x240000u + s.nextDevice++, *web, body);
    } else {
        checkSearch(s, cloud, 1u + ((data[0] >> 1) & 3u), *web, body);
    }
    return 0;
}
