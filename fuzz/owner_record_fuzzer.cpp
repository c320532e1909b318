// The record of the account whose presets the cloud cache holds (cloud/manager):
// "userPresetOwner.txt" in the cache root, {"account": name} or, as an earlier version wrote
// it, the name alone, and, where it names nobody, the saved session "login.json" and its
// "username". Both are files a later run reads back, which anything may have changed.
//
// Input: a control byte, then the owner record's bytes, a 0xFF byte and the saved session's
// bytes. Control bits: 0 the record is there, 1 the session is there, 2 the record is padded
// with spaces to exactly the reader's 64 KiB, 3 to a byte past it, 4 the record is a symbolic
// link to a file of its bytes, 5 the session is padded to a byte past 64 KiB, 6 to exactly it.
//
// What the target does: a manager that is not signed in holds one new preset not yet sent, and
// signs out, as a start that could not sign in again does; the preset is kept aside for the
// cache's owner, in a folder named after the account.
//
// Property, against a model of the owner's reading: the preset is kept in exactly the folder of
// the model's owner ("no-account" for none; the name's bytes in hexadecimal, or "account-" and
// its SHA-256 for a name of more than 100 bytes), and in no other. The model: a record that is
// a regular file (a link refused) of at most 64 KiB names the account of its JSON object's
// "account" text when not empty, or, when it is no JSON, the text itself when it is a plain
// name (not empty, at most 4096 bytes, not opening with '{', well-formed UTF-8 up to a NUL byte,
// and no control character); else a session file of at most 64 KiB that is JSON names its
// "username" text when not empty; else nothing names one.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzCloudText.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kOwnerFileLimit = 64 * 1024;
constexpr size_t kLongestPlainName = 4096;
constexpr size_t kLongestHexName = 100;  // bytes of a name spelt in hexadecimal

struct Shared {
    std::string root;
    zqtest::RecordingIntegrator integrator;
};

Shared& shared() {
    static Shared* const made = [] {
        // The process's web client answers to the loopback peer, as in every cloud target.
        zqfuzz::cloudPeer();
        auto* s = new Shared;
        const char* temporary = std::getenv("TMPDIR");
        s->root = std::string(temporary != nullptr ? temporary : "/tmp") + "/owner-record-fuzz-" +
                  std::to_string(::getpid());
        return s;
    }();
    return *made;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string padded(std::string bytes, bool exactly, bool past) {
    if (exactly && bytes.size() < kOwnerFileLimit) {
        bytes.append(kOwnerFileLimit - bytes.size(), ' ');
    } else if (past && bytes.size() <= kOwnerFileLimit) {
        bytes.append(kOwnerFileLimit + 1 - bytes.size(), ' ');
    }
    return bytes;
}

bool plainName(const std::string& text) {
    if (text.empty() || text.size() > kLongestPlainName || text[0] == '{') {
        return false;
    }
    const size_t nul = text.find('\0');
    if (!zqfuzz::isValidUTF8(text.data(), nul == std::string::npos ? text.size() : nul)) {
        return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// The "member" text of a JSON object, or empty.
std::string memberText(const std::string& bytes, const char* member, bool& json) {
    ZqBuffer buffer;
    buffer.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ZqVariant record;
    json = !bytes.empty() && ZqVariant::fromJSON(buffer, record);
    const ZqVariant& value = record.get(member);
    return json && value.string() != nullptr ? zqfuzz::cloudText(value) : std::string();
}

std::string modelOwner(bool recordReadable, const std::string& record, bool sessionReadable,
                       const std::string& session) {
    if (recordReadable) {
        bool json = false;
        const std::string account = memberText(record, "account", json);
        if (!account.empty()) {
            return account;
        }
        if (!json && plainName(record)) {
            return record;
        }
    }
    if (sessionReadable) {
        bool json = false;
        return memberText(session, "username", json);
    }
    return std::string();
}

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

std::string folderOf(const std::string& owner) {
    if (owner.empty()) {
        return "no-account";
    }
    if (owner.size() > kLongestHexName) {
        return "account-" + sha256(owner);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : owner) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    Shared& s = shared();
    const uint8_t control = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\xFF');
    const std::string recordBytes =
        padded(rest.substr(0, cut), (control & 4) != 0, (control & 8) != 0);
    const std::string sessionBytes =
        padded(cut == std::string::npos ? std::string() : rest.substr(cut + 1), (control & 64) != 0,
               (control & 32) != 0);
    const bool record = (control & 1) != 0;
    const bool linked = (control & 16) != 0;
    const bool session = (control & 2) != 0;

    std::error_code error;
    fs::remove_all(s.root, error);
    fs::create_directories(s.root);
    {
        CloudAssetManager manager(&s.integrator, &s.integrator, s.root, "QorFuzz", "1.0.0",
                                  "0123456789abcdef0123456789abcdef", 0, false, true, ".qorzqp",
                                  0x240002u);
        if (record) {
            const fs::path path = fs::path(s.root) / "userPresetOwner.txt";
            if (linked) {
                writeFile(fs::path(s.root) / "owner-target", recordBytes);
                fs::create_symlink("owner-target", path);
            } else {
                writeFile(path, recordBytes);
            }
        }
        if (session) {
            writeFile(fs::path(s.root) / "login.json", sessionBytes);
        }
        ZqBuffer preset;
        const std::string text = R"({"data": {"meta": {"name": "Unsent"}, "tone": {}}})";
        preset.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ZQ_FUZZ_CHECK(!manager.storeCloudPresetFile(preset, "7", "N/A", 0, true,
                                                    kUserPresetNewPending)
                           .empty(),
                      "the unsent preset was not stored");
        manager.performLogout();
    }

    const std::string owner =
        modelOwner(record && !linked && recordBytes.size() <= kOwnerFileLimit, recordBytes,
                   session && sessionBytes.size() <= kOwnerFileLimit, sessionBytes);
    const std::string expected = folderOf(owner);
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(fs::path(s.root) / "UnsentCloudPresets", error)) {
        folders.push_back(entry.path().filename().string());
    }
    std::string found;
    for (const std::string& folder : folders) {
        found += (found.empty() ? "" : ", ") + folder;
    }
    ZQ_FUZZ_CHECK(folders.size() == 1 && folders[0] == expected,
                  "the unsent preset was kept in [" + found + "], the model's owner's folder is " +
                      expected);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(fs::path(s.root) / "UnsentCloudPresets" / expected,
                                                    error)) {
        kept = kept || entry.path().extension() == ".qorzqp";
    }
    ZQ_FUZZ_CHECK(kept, "the owner's folder holds no preset");
    return 0;
}
