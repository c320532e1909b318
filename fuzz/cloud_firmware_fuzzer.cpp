// The cloud asset manager's firmware image download (cloud/manager/FirmwareImageDownload.cpp):
// the image and the update steps script of the selected release, served over HTTP on loopback.
// The target writes the release list itself (the size and MD5 digest the record announces, as
// the input chooses them against the image it serves); the image and the steps answer are the
// fuzzer's bytes.
//
// Input: a flags byte, the image's length (one byte), the image, then the steps answer's body.
//   flags bits 0-2: the record's size: the image's (0-2), one more (3), one less (4), 0 (5),
//                   -1 (6), above the firmware bound (7);
//         bits 3-4: the record's digest: the image's (3), in upper case (4), another (5), no
//                   digest (31 hexadecimal digits and a 'g') (6);
//         bit 5: the steps are asked for a host (its own release list);
//         bit 6: an earlier image and steps script lie where the download writes;
//         bit 7: the version is no file name ("../up").
//
// Properties, against a model of the download's rules:
// - the image is asked for exactly when the version is a file name and the record gives a size
//   within the bound and a digest; the steps exactly when the image was taken;
// - the image is taken exactly when it is not empty, has the record's size and the record's
//   digest (either case); the download succeeds exactly when the steps answer is then read too;
// - the image file holds the image when taken, else the earlier file whole (or none); the steps
//   file holds the steps answer's data as JSON when the download succeeded, else the earlier
//   file whole (or none); nothing else is left in the firmware folder (no temporary);
// - the download state and the image path say "downloaded" exactly when the image file is there.

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzSupport.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace cloud_firmware_fuzz {

namespace fs = std::filesystem;

// Each input has a manager of its own, gone at its end: a manager kept for the process keeps
// every device's release list, so each input would end with more allocations than frees and
// libFuzzer would scan the heap for leaks after it (six in seven parts of the time).
constexpr uint32_t kDevice = 0x240002u;
constexpr uint32_t kHost = 0x250002u;
constexpr uint64_t kReleaseId = 1001;
constexpr uint64_t kHostReleaseId = 77;

struct Served {
    std::mutex lock;
    std::string releases, hostReleases, image, steps;
    int imageAsks = 0, stepsAsks = 0;
    std::string stepsTarget;
};

struct State {
    std::string root;
    Served served;
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") +
                     "/cloud-firmware-fuzz-" + std::to_string(::getpid());
        fs::create_directories(made->root);
        return made;
    }();
    return *shared;
}

std::unique_ptr<CloudAssetManager> makeManager(const State& s) {
    return std::make_unique<CloudAssetManager>(nullptr, nullptr, s.root, "QorFuzz", "1.0.0",
                                               "0123456789abcdef0123456789abcdef", 0, true, true,
                                               ".qorzqp", 0x240002u);
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string envelope(const ZqVariant& data) {
    ZqVariant result(kVarDictionary);
    result["status"] = "OK";
    result["data"] = data;
    ZqVariant whole(kVarDictionary);
    whole["result"] = result;
    ZqBuffer json(kZqBufferGrowDoubling, 256);
    whole.toJSON(json);
    return std::string(reinterpret_cast<const char*>(json.data()), json.length());
}

std::string releaseList(uint64_t id, const std::string& version, int64_t size,
                        const std::string& digest) {
    ZqVariant record(kVarDictionary);
    record["id"] = ZqVariant(static_cast<unsigned long long>(id));
    record["version"] = version.c_str();
    record["filesize"] = ZqVariant(static_cast<long long>(size));
    record["md5Checksum"] = digest.c_str();
    ZqVariant list(kVarArray);
    list.array()->append(record);
    ZqVariant data(kVarDictionary);
    data["releases"] = list;
    return envelope(data);
}

// A file's bytes, or "absent" when there is none.
bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void serve(State& s) {
    zqfuzz::cloudPeer().setAnswerer([&served = s.served](const std::string& target) {
        std::lock_guard<std::mutex> guard(served.lock);
        if (target.find("release/list") != std::string::npos) {
            // The hosts' MIDI ids (0x250000 on) are 242xxxx in decimal, the devices' 235xxxx.
            return target.find("midi_id=242") != std::string::npos ? served.hostReleases
                                                                    : served.releases;
        }
        if (target.find("getrelease") != std::string::npos) {
            ++served.imageAsks;
            return served.image;
        }
        if (target.find("updatesteps/get") != std::string::npos) {
            ++served.stepsAsks;
            served.stepsTarget = target;
            return served.steps;
        }
        if (target.find("asset/data") != std::string::npos) {
            return std::string(R"({"result": {"status": "OK", "data": "Agreement."}})");
        }
        return std::string();
    });
}

}  // namespace cloud_firmware_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cloud_firmware_fuzz;
    zqfuzz::setUpProcess();
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t imageLength = std::min<size_t>(data[1], size - 2);
    const std::string image(reinterpret_cast<const char*>(data + 2), imageLength);
    const std::string stepsBody(reinterpret_cast<const char*>(data + 2 + imageLength),
                                size - 2 - imageLength);
    const bool forHost = (flags & 0x20) != 0;
    const bool earlier = (flags & 0x40) != 0;
    const bool safeVersion = (flags & 0x80) == 0;
    const std::string version = safeVersion ? "1.4.0.0" : "../up";

    int64_t recordSize = static_cast<int64_t>(image.size());
    switch (flags & 7) {
        case 3: recordSize += 1; break;
        case 4: recordSize -= 1; break;
        case 5: recordSize = 0; break;
        case 6: recordSize = -1; break;
        case 7: recordSize = static_cast<int64_t>(UxWeb::kFirmwareImageMaxBytes) + 1; break;
        default: break;
    }
    std::string digest = md5Hex(image);
    const unsigned digestMode = (flags >> 3) & 3;
    if (digestMode == 1) {
        for (char& c : digest) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    } else if (digestMode == 2) {
        digest[5] = digest[5] == '0' ? '1' : '0';
    } else if (digestMode == 3) {
        digest[31] = 'g';
    }

    State& s = state();
    serve(s);  // the peer points the web client at itself before the manager is made
    const std::unique_ptr<CloudAssetManager> manager = makeManager(s);
    CloudAssetManager& cloud = *manager;
    const uint32_t device = kDevice;
    const uint32_t host = kHost;
    const uint64_t releaseId = kReleaseId;
    {
        std::lock_guard<std::mutex> guard(s.served.lock);
        s.served.releases = releaseList(releaseId, version, recordSize, digest);
        s.served.hostReleases = releaseList(kHostReleaseId, "9.9.9.9", 1, md5Hex("x"));
        s.served.image = image;
        s.served.steps = stepsBody;
        s.served.imageAsks = 0;
        s.served.stepsAsks = 0;
        s.served.stepsTarget.clear();
    }
    UxWeb::Ref web = UxWeb::getInstance();
    web->setToken("f00dfeed");

    const std::string folder = s.root + "/FirmwareImages";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string imagePath = folder + "/" + std::to_string(device) + "/" + version + ".svu";
    const std::string stepsPath = folder + "/" + std::to_string(device) +
                                  (forHost ? "/" + std::to_string(host) : std::string()) + "/" +
                                  version + ".json";
    const std::string oldImage = "an earlier image", oldSteps = "{\"earlier\": 1}";
    const bool withEarlier = earlier && safeVersion;
    if (withEarlier) {
        writeFile(imagePath, oldImage);
        writeFile(stepsPath, oldSteps);
    }

    cloud.getLatestFlashFirmwareVersion(device);
    if (forHost) {
        cloud.getLatestFlashFirmwareVersion(host);
    }
    cloud.setCurrentDevice(device, 0x01000000u);
    ZQ_FUZZ_CHECK(cloud.setFirmwareImageIndex(0) == CloudResult::kSuccess,
                  "the release list was not kept");
    const uint64_t result = cloud.performFirmwareImageDownload(forHost ? host : 0);

    // The model.
    const bool usable = safeVersion && recordSize > 0 &&
                        static_cast<uint64_t>(recordSize) <= UxWeb::kFirmwareImageMaxBytes &&
                        digestMode <= 2;
    const bool taken = usable && !image.empty() &&
                       static_cast<int64_t>(image.size()) == recordSize && digestMode <= 1;
    ZqVariant steps;
    ZqBuffer stepsAnswer;
    stepsAnswer.append(reinterpret_cast<const uint8_t*>(stepsBody.data()), stepsBody.size());
    const bool stepsRead =
        !stepsBody.empty() && web->parseAnswer("fuzz", stepsAnswer, steps);
    std::string stepsJSON;
    {
        ZqBuffer json(kZqBufferGrowDoubling, 256);
        if (stepsRead && steps.toJSON(json)) {
            stepsJSON.assign(reinterpret_cast<const char*>(json.data()), json.length());
        }
    }
    const bool downloaded = taken && stepsRead && !stepsJSON.empty();

    int imageAsks = 0, stepsAsks = 0;
    std::string stepsTarget;
    {
        std::lock_guard<std::mutex> guard(s.served.lock);
        imageAsks = s.served.imageAsks;
        stepsAsks = s.served.stepsAsks;
        stepsTarget = s.served.stepsTarget;
    }
    ZQ_FUZZ_CHECK(imageAsks == (usable ? 1 : 0),
                  "the image was asked for " + std::to_string(imageAsks) + " times, usable " +
                      std::to_string(usable));
    ZQ_FUZZ_CHECK(stepsAsks == (taken ? 1 : 0),
                  "the steps were asked for " + std::to_string(stepsAsks) + " times, image taken " +
                      std::to_string(taken));
    if (stepsAsks == 1) {
        const std::string rid =
            "rid=" + std::to_string(forHost ? kHostReleaseId : releaseId) + "&";
        ZQ_FUZZ_CHECK(stepsTarget.find(rid) != std::string::npos ||
                          stepsTarget.find("rid=" + std::to_string(forHost ? kHostReleaseId
                                                                          : releaseId)) !=
                              std::string::npos,
                      "the steps were asked for another release: " + stepsTarget);
    }
    ZQ_FUZZ_CHECK(result == (downloaded ? 1u : 0u),
                  "the download answered " + std::to_string(result) + ", the model " +
                      std::to_string(downloaded));

    std::string bytes;
    const bool imageThere = safeVersion && readFile(imagePath, bytes);
    if (taken) {
        ZQ_FUZZ_CHECK(imageThere && bytes == image, "the image taken is not the file");
    } else if (withEarlier) {
        ZQ_FUZZ_CHECK(imageThere && bytes == oldImage, "a refused image changed the earlier one");
    } else {
        ZQ_FUZZ_CHECK(!imageThere, "a refused image was written");
    }
    const bool stepsThere = safeVersion && readFile(stepsPath, bytes);
    if (downloaded) {
        ZQ_FUZZ_CHECK(stepsThere && bytes == stepsJSON, "the steps file is not the steps answer");
    } else if (withEarlier) {
        ZQ_FUZZ_CHECK(stepsThere && bytes == oldSteps, "a failed download changed the steps");
    } else {
        ZQ_FUZZ_CHECK(!stepsThere, "a failed download wrote steps");
    }
    std::set<std::string> expected;
    if (imageThere) {
        expected.insert(imagePath);
    }
    if (stepsThere) {
        expected.insert(stepsPath);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() || entry.is_symlink()) {
            ZQ_FUZZ_CHECK(expected.count(entry.path().string()) != 0,
                          "a file left in the firmware folder: " + entry.path().string());
        }
    }

    const bool stated = cloud.getFirmwareImageDownloadState(0) == CloudAssetManager::kImageDownloaded;
    ZQ_FUZZ_CHECK(stated == imageThere, "the download state says " + std::to_string(stated) +
                                            ", the image file is there " +
                                            std::to_string(imageThere));
    ZQ_FUZZ_CHECK(cloud.getFirmwareImagePath() == (imageThere ? imagePath : std::string()),
                  "the image path \"" + cloud.getFirmwareImagePath() + "\"");
    zqfuzz::cloudPeer().setAnswerer(nullptr);
    return 0;
}
