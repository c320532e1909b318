// What the cloud asset manager takes from the service's answers to the account operations
// (cloud/manager/CloudAccountOperations.cpp: createUserAccount with the login completion that
// follows it, resetAccountPassword) and to the uploads of the user's presets
// (cloud/manager/UserCloudPresetOperations.cpp: saveCurrentPresetToUserCloud, a new preset, and
// saveUserCloudPreset, a new revision), through the real web client over HTTP on loopback.
//
// Input: one byte (bits 0-1 the operation: account creation, password reset, new preset, new
// revision; bits 2-7 its options, below), the first answer's length (one byte), for an account
// creation the length of the typed password's middle (one byte) and that middle, then the first
// answer's body and, as the rest, the second answer's body. The first answer is the creation's,
// the reset's or the upload's; the second the user record after a creation or the download of
// the uploaded preset. Options: a creation's confirmation that differs (bit 2: in the top bit of
// the typed middle's last byte, or without a middle in the password's last character) and the
// promotions flag (bit 3); a new preset without a name (bit 2) and local ids
// drawn as "12345" (bit 3); a revision's tone id (bits 2-3: "12345" as text, 7, 0, the largest
// unsigned 64-bit number as text); for both uploads a preset "12345" cached beforehand (bit 4:
// revision 3, posted "earlier").
//
// Properties, against a model over the web client's own envelope reader (which the cloud_answer
// target checks against a model of its own):
// - exactly the model's requests reach the service, in order, with the password, the optin
//   flag, the uploaded bytes and the tone ids the operation sends (nothing for a confirmation
//   that differs, a preset without a name or a revision without a tone id);
// - an account is created exactly when the answer's data carries a token whose text is not
//   empty: result 0, logged in with that token, "login.json" with the token and the user
//   record's "user", one "loginCompleted" (a token that is no UTF-8 is refused; a user record
//   that names no account leaves no session: logged out, no token, no session file, no
//   "loginCompleted"); else result 1
//   with the web client's text (the envelope's, "No data received.", "Unusable session token
//   received." or "Passwords don't match.") as lastAccountCreateError,
//   logged out, no token, no session file; a success keeps the earlier refusal text;
// - a reset succeeds unless the envelope fails or its "reset" text reads as the number 1
//   ("Operation failed."): result 0 or 11, lastResetPasswordError set on failure alone, and
//   neither operation touches the other's text;
// - an upload keeps what the model of the two answers keeps: the downloaded preset file in sync
//   with the answer's "revisions_id" and "posted", or the saved bytes with the pending or
//   not-refreshed state, the record's revision and stored posted text (a revision), or revision
//   0 and "N/A" under a local id (a new preset whose upload failed; nothing, and no
//   notification, when every local id drawn names a cached file); an answer whose "tone_id"
//   text is no canonical tone id keeps nothing, and a preset cached before stays as it was
//   unless replaced under its own id; the returned path is the model's; a failed revision
//   upload or download refused as an expired session (or a new preset's upload, when no local
//   id was left) ends the session, keeping only the pending revision (in the unsent folder);
//   "userCloudPresetListChanged" is posted once whenever something was sent, but for that
//   new preset without a local id;
// - no file of the cache and no log line (at the most detailed level) holds the typed password
//   or the session token, unless an answer itself carries that text.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzCloudText.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace cloud_account_fuzz {

namespace fs = std::filesystem;

constexpr const char* kApi = "/api/rest/v1/";
constexpr const char* kExtension = ".qorzqp";
constexpr const char* kSessionToken = "Tk5essionSecret";
constexpr const char* kLocalID = "424242";
constexpr const char* kCachedID = "12345";
constexpr int32_t kCachedRevision = 3;
constexpr const char* kCachedPosted = "earlier";
// The typed password is the input's middle between these: a text that leaks in part still shows
// one of them.
constexpr const char* kPasswordHead = "Pw4Head";
constexpr const char* kPasswordTail = "Pw4Tail";

using Request = zqfuzz::AnsweringServer::Request;

struct State {
    std::string accountRoot, presetRoot;
    zqtest::RecordingIntegrator accountPushes, presetPushes;
    // Account operations: neither the update sync nor the user presets. Uploads: the user
    // presets, never logged in (the session token is the web client's alone).
    std::unique_ptr<CloudAssetManager> account, presets;
    std::mutex lock;
    std::string first, second;
    std::vector<Request> requests;
    std::mutex logLock;
    std::string log;
    // The refusal texts the manager should hold from earlier inputs.
    std::string createError, resetError;
    // An expired session kept a change unsent (in the presets' cache).
    bool keptUnsent = false;
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        const std::string base = std::string(temporary != nullptr ? temporary : "/tmp") +
                                 "/cloud-account-fuzz-" + std::to_string(::getpid());
        made->accountRoot = base + "/account";
        made->presetRoot = base + "/presets";
        fs::create_directories(made->accountRoot);
        fs::create_directories(made->presetRoot);
        return made;
    }();
    return *shared;
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer bytes;
    bytes.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return bytes;
}

std::string textOf(const ZqBuffer& bytes) {
    return bytes.length() == 0 ? std::string()
                               : std::string(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.length());
}

// The envelope as the web client reads it; its refusal's code and text on failure. An empty
// body fails in the transport, with -2004 and no text.
struct Envelope {
    bool ok = false;
    ZqVariant data;
    int32_t code = 0;
    std::string text;
};

Envelope envelopeOf(const std::string& body) {
    Envelope envelope;
    if (body.empty()) {
        envelope.code = UxWebError::kTransfer;
        return envelope;
    }
    UxWeb::Ref web = UxWeb::getInstance();
    envelope.ok = web->parseAnswer("fuzz", bufferOf(body), envelope.data);
    if (!envelope.ok) {
        envelope.code = web->lastErrorCode();
        const ZqString text = web->lastErrorText();
        envelope.text = text.text() != nullptr ? std::string(text.text(), text.length()) : "";
    }
    return envelope;
}

// The download of a tone: a preset file (JSON with a "data" dictionary) is taken; a refusal in
// an envelope fails with the envelope's code.
bool presetFile(const std::string& body) {
    ZqVariant file;
    return !body.empty() && ZqVariant::fromJSON(bufferOf(body), file) &&
           file.get("data").dictionary() != nullptr;
}

bool downloadExpired(const std::string& body) {
    ZqVariant parsed;
    if (body.empty() || !ZqVariant::fromJSON(bufferOf(body), parsed) ||
        parsed.get("result").dictionary() == nullptr) {
        return false;
    }
    const Envelope envelope = envelopeOf(body);
    return !envelope.ok && envelope.code == UxWebError::kSessionInvalid;
}

bool canonicalID(const std::string& text) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        (text[0] == '0' && text.size() > 1)) {
        return false;
    }
    return text.size() < 20 || text <= "18446744073709551615";
}

// "reset" as the service's text of a decimal number: blanks, a sign, digits.
bool readsAsOne(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at == std::string::npos) {
        return false;
    }
    if (text[at] == '-') {
        return false;
    }
    if (text[at] == '+') {
        ++at;
    }
    const size_t digits = text.find_first_not_of("0123456789", at);
    std::string number = text.substr(at, digits == std::string::npos ? std::string::npos
                                                                      : digits - at);
    number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
    return number == "1";
}

// Every text an answer carries: its bytes, and each key and text of its JSON.
void collectTexts(const ZqVariant& value, std::vector<std::string>& texts) {
    if (value.type() == kVarString) {
        texts.push_back(zqfuzz::cloudText(value));
    } else if (const ZqVariant::Dictionary* members = value.dictionary()) {
        for (auto it = members->begin(); !it.atEnd(); ++it) {
            collectTexts(it.key(), texts);
            collectTexts(it.value(), texts);
        }
    } else if (const ZqVariant::Array* items = value.array()) {
        for (uint32_t i = 0; i < items->count(); ++i) {
            collectTexts((*items)[i], texts);
        }
    }
}

bool answersCarry(const std::vector<std::string>& answers, const std::string& secret) {
    for (const std::string& body : answers) {
        std::vector<std::string> texts{body};
        ZqVariant parsed;
        if (ZqVariant::fromJSON(bufferOf(body), parsed)) {
            collectTexts(parsed, texts);
        }
        for (const std::string& text : texts) {
            if (text.find(secret) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// A file's bytes, empty when it cannot be read.
std::string fileText(const std::string& path) {
    std::string text;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    char piece[4096];
    ssize_t count = 0;
    while ((count = ::read(file, piece, sizeof piece)) > 0) {
        text.append(piece, static_cast<size_t>(count));
    }
    ::close(file);
    return text;
}

// Every file below a folder with its bytes. The folders are listed with getdents64 into a
// buffer on the stack: opendir's buffer is a large allocation, which the sanitizer's allocator
// maps afresh for each folder, and the walk runs after every input.
void collectFiles(const std::string& folder, std::map<std::string, std::string>& files) {
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return;
    }
    std::vector<std::string> folders;
    alignas(8) char buffer[4096];
    long count = 0;
    while ((count = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < count;) {
            struct Entry {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
            at += entry->length;
            const std::string name = entry->name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = folder + "/" + name;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) {
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                folders.push_back(path);
            } else if (S_ISREG(status.st_mode)) {
                files[path] = fileText(path);
            }
        }
    }
    ::close(directory);
    for (const std::string& inner : folders) {
        collectFiles(inner, files);
    }
}

std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    collectFiles(root, files);
    return files;
}

// No file and no log line holds a secret the answers did not bring.
void checkSecrets(const State& s, const std::map<std::string, std::string>& files,
                  const std::vector<std::string>& secrets, const std::vector<std::string>& answers) {
    for (const std::string& secret : secrets) {
        if (answersCarry(answers, secret)) {
            continue;
        }
        ZQ_FUZZ_CHECK(s.log.find(secret) == std::string::npos,
                      "the log holds the secret \"" + secret + "\": " + s.log);
        for (const auto& [path, bytes] : files) {
            ZQ_FUZZ_CHECK(bytes.find(secret) == std::string::npos,
                          path + " holds the secret \"" + secret + "\"");
        }
    }
}

// The value of a query parameter, its %XX escapes decoded; `found` says whether it was there.
std::string queryValue(const std::string& target, const std::string& name, bool& found) {
    found = false;
    const size_t query = target.find('?');
    if (query == std::string::npos) {
        return std::string();
    }
    size_t at = query + 1;
    while (at <= target.size()) {
        const size_t end = std::min(target.find('&', at), target.size());
        if (target.compare(at, name.size() + 1, name + "=") == 0) {
            found = true;
            std::string value;
            for (size_t i = at + name.size() + 1; i < end; ++i) {
                if (target[i] == '%' && i + 2 < end) {
                    value.push_back(static_cast<char>(
                        std::strtoul(target.substr(i + 1, 2).c_str(), nullptr, 16)));
                    i += 2;
                } else {
                    value.push_back(target[i]);
                }
            }
            return value;
        }
        at = end + 1;
    }
    return std::string();
}

std::string pathOf(const Request& request) {
    return request.target.substr(0, request.target.find('?'));
}

std::string describe(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        text += (text.empty() ? "" : ", ") + request.method + " " + request.target;
    }
    return "[" + text + "]";
}

int pushCount(const zqtest::RecordingIntegrator& pushes, const std::string& param) {
    return static_cast<int>(pushes.pushesOf(param).size());
}

void startCapture(State& s, const std::string& first, const std::string& second) {
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.first = first;
        s.second = second;
        s.requests.clear();
    }
    {
        std::lock_guard<std::mutex> guard(s.logLock);
        s.log.clear();
    }
    UxWeb::setLogSink([&s](const std::string& line) {
        std::lock_guard<std::mutex> guard(s.logLock);
        s.log += line;
    });
    UxWeb::getInstance()->setLogLevel(5);
}

std::vector<Request> endCapture(State& s) {
    UxWeb::getInstance()->setLogLevel(0);
    UxWeb::setLogSink([](const std::string&) {});
    std::lock_guard<std::mutex> guard(s.lock);
    return s.requests;
}

// ---- Account creation and password reset ----

void runAccount(State& s, bool create, uint8_t options, const std::string& typed,
                const std::string& first, const std::string& second) {
    CloudAssetManager& cloud = *s.account;
    const std::string password = kPasswordHead + typed + kPasswordTail;
    const bool differs = (options & 1) != 0;
    const bool promotions = (options & 2) != 0;
    std::string confirmation = password;
    if (differs && typed.empty()) {
        confirmation.back() = 'x';
    } else if (differs) {
        // A byte that differs only where the character decoding keeps no bit of it.
        confirmation[std::string(kPasswordHead).size() + typed.size() - 1] ^= 0x80;
    }
    const std::string sessionPath = s.accountRoot + "/login.json";
    // Nobody is logged in: the web client holds no token (an upload input may have left one).
    UxWeb::getInstance()->setToken(ZqString(""));
    s.accountPushes.clear();
    startCapture(s, first, second);
    const CloudAssetManagerResult result =
        create ? cloud.createUserAccount("ann@example.com", "ann", password, confirmation,
                                         promotions)
               : cloud.resetAccountPassword("ann", "ann@example.com");
    const std::vector<Request> requests = endCapture(s);
    UxWeb::Ref web = UxWeb::getInstance();
    const std::string token = web->token().text();

    if (!create) {
        ZQ_FUZZ_CHECK(requests.size() == 1 && requests[0].method == "GET" &&
                          pathOf(requests[0]) == std::string(kApi) + "user/reset_password",
                      "the reset sent " + describe(requests));
        bool found = false;
        ZQ_FUZZ_CHECK(!requests.empty() &&
                          queryValue(requests[0].target, "user", found) == "ann" && found &&
                          queryValue(requests[0].target, "email", found) == "ann@example.com" &&
                          found,
                      "the reset sent " + describe(requests));
        const Envelope envelope = envelopeOf(first);
        const bool refused =
            !envelope.ok || readsAsOne(zqfuzz::cloudText(envelope.data.get("reset")));
        ZQ_FUZZ_CHECK(result == (refused ? CloudResult::kRefused : CloudResult::kSuccess),
                      "the reset answered " + std::to_string(result));
        if (refused) {
            s.resetError = envelope.ok ? "Operation failed." : envelope.text;
        }
        ZQ_FUZZ_CHECK(cloud.lastResetPasswordError() == s.resetError,
                      "lastResetPasswordError is \"" + cloud.lastResetPasswordError() +
                          "\", the model's \"" + s.resetError + "\"");
        ZQ_FUZZ_CHECK(cloud.lastAccountCreateError() == s.createError,
                      "the reset changed lastAccountCreateError");
        ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudNotLoggedIn && token.empty(),
                      "the reset changed the session");
        ZQ_FUZZ_CHECK(s.accountPushes.pushes().empty(), "the reset posted a notification");
        return;
    }

    // The service is asked exactly when the two texts are the same.
    const Envelope envelope = differs ? Envelope{} : envelopeOf(first);
    const std::string answered =
        envelope.ok ? zqfuzz::cloudText(envelope.data.get("token")) : std::string();
    // A token that is no UTF-8 (a lone surrogate escape) is refused: "login.json" could not
    // keep it as it came.
    const bool unusable =
        !answered.empty() && !zqfuzz::isValidUTF8(answered.data(), answered.size());
    const std::string created = unusable ? std::string() : answered;
    const bool success = !created.empty();
    std::vector<std::string> expectedPaths;
    if (!differs) {
        expectedPaths.push_back(std::string(kApi) + "user/create");
        if (success) {
            expectedPaths.push_back(std::string(kApi) + "user");
        }
    }
    ZQ_FUZZ_CHECK(requests.size() == expectedPaths.size(),
                  "the account creation sent " + describe(requests));
    for (size_t i = 0; i < std::min(requests.size(), expectedPaths.size()); ++i) {
        ZQ_FUZZ_CHECK(requests[i].method == "GET" && pathOf(requests[i]) == expectedPaths[i],
                      "the account creation sent " + describe(requests));
    }
    if (!differs && !requests.empty()) {
        bool found = false;
        const std::string& target = requests[0].target;
        ZQ_FUZZ_CHECK(queryValue(target, "password", found) == password && found,
                      "the service was not sent the password");
        ZQ_FUZZ_CHECK(queryValue(target, "optin", found) == (promotions ? "yes" : "no") && found,
                      "the optin flag is not \"yes\" or \"no\"");
        ZQ_FUZZ_CHECK(queryValue(target, "user", found) == "ann" &&
                          queryValue(target, "email", found) == "ann@example.com",
                      "the user or e-mail sent is wrong: " + target);
        queryValue(target, "confirmation", found);
        ZQ_FUZZ_CHECK(!found, "the confirmation was sent");
    }
    ZQ_FUZZ_CHECK(result == (success ? CloudResult::kSuccess : CloudResult::kNothingToDo),
                  "the account creation answered " + std::to_string(result) +
                      " with the token \"" + created + "\"");
    if (!success) {
        s.createError = differs ? "Passwords don't match."
                        : unusable ? "Unusable session token received."
                        : envelope.ok ? "No data received."
                                      : envelope.text;
        ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudNotLoggedIn && token.empty() &&
                          !fs::exists(sessionPath) && cloud.loggedInUserName().empty(),
                      "a refused account creation left a session");
        ZQ_FUZZ_CHECK(s.accountPushes.pushes().empty(),
                      "a refused account creation posted a notification");
    }
    ZQ_FUZZ_CHECK(cloud.lastAccountCreateError() == s.createError,
                  "lastAccountCreateError is \"" + cloud.lastAccountCreateError() +
                      "\", the model's \"" + s.createError + "\"");
    ZQ_FUZZ_CHECK(cloud.lastResetPasswordError() == s.resetError,
                  "the account creation changed lastResetPasswordError");
    checkSecrets(s, filesBelow(s.accountRoot), {kPasswordHead, kPasswordTail, password},
                 {first, second});
    if (!success) {
        return;
    }
    const Envelope user = envelopeOf(second);
    const ZqVariant& member = user.data.get("user");
    const std::string name = user.ok && member.type() == kVarString
                                 ? std::string(zqfuzz::cloudText(member).c_str())
                                 : std::string();
    if (name.empty()) {
        // The account exists, but a session whose record names no account is not kept.
        ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudNotLoggedIn && token.empty() &&
                          !fs::exists(sessionPath) && cloud.loggedInUserName().empty() &&
                          pushCount(s.accountPushes, "loginCompleted") == 0,
                      "a created account whose record names no account left a session");
        return;
    }
    ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudLoggedIn && token == created,
                  "a created account is not logged in with its token (\"" + token + "\")");
    ZQ_FUZZ_CHECK(cloud.loggedInUserName() == name,
                  "the user name \"" + cloud.loggedInUserName() + "\", the record's \"" + name +
                      "\"");
    ZqVariant written;
    ZQ_FUZZ_CHECK(ZqVariant::fromJSON(bufferOf(fileText(sessionPath)), written) &&
                      zqfuzz::cloudText(written.get("token")) == created &&
                      zqfuzz::cloudText(written.get("username")) == name,
                  "the session file is not the created account's: " + fileText(sessionPath));
    ZQ_FUZZ_CHECK(pushCount(s.accountPushes, "loginCompleted") == 1,
                  "the created account's login was announced " +
                      std::to_string(pushCount(s.accountPushes, "loginCompleted")) + " times");
    cloud.performLogout();
    ZQ_FUZZ_CHECK(!fs::exists(sessionPath), "the logout left the session file");
}

// ---- Uploads ----

struct Cached {
    std::string bytes, name, posted;
    int32_t revision = 0;
    int32_t state = 0;
};

std::string presetText(bool named, const std::string& tnid) {
    std::string meta = named ? "\"name\": \"Lead\"" : "";
    if (!tnid.empty()) {
        meta += (meta.empty() ? "" : ", ") + std::string("\"tnid\": ") + tnid;
    }
    return "{\"schema\": \"ZqPreset\", \"version\": 5, \"data\": {\"device\": 2359298, "
           "\"meta\": {" +
           meta + "}, \"tone\": {\"amp\": {\"gain\": 4}}}}";
}

const std::string& cachedPreset() {
    static const std::string text =
        "{\"schema\": \"ZqPreset\", \"version\": 5, \"data\": {\"device\": 2359298, "
        "\"meta\": {\"name\": \"Earlier\", \"tnid\": 12345}, \"tone\": {}}}";
    return text;
}

// The copy as sent, as the cache keeps it: naming the tone the service made of it.
std::string namingTone(const std::string& preset, const std::string& id) {
    ZqVariant parsed;
    ZqBuffer out;
    if (!ZqVariant::fromJSON(bufferOf(preset), parsed) ||
        parsed.get("data").get("meta").dictionary() == nullptr) {
        return preset;
    }
    auto* members = parsed["data"]["meta"].dictionary();
    auto member = members->find(ZqVariant("tnid"));
    if (!member.atEnd()) {
        members->remove(member);
    }
    parsed["data"]["meta"]["tnid"] = ZqVariant(id.c_str());
    return parsed.toJSON(out) ? textOf(out) : preset;
}

std::string nameOf(const std::string& bytes) {
    ZqVariant file;
    ZqVariant::fromJSON(bufferOf(bytes), file);
    return zqfuzz::cloudText(file.get("data").get("meta").get("name"));
}

// The members of a multipart form body: the name of each part to its content.
std::map<std::string, std::string> formParts(const std::string& body) {
    std::map<std::string, std::string> parts;
    const std::string mark = "Content-Disposition: form-data; name=\"";
    size_t at = 0;
    while ((at = body.find(mark, at)) != std::string::npos) {
        at += mark.size();
        const size_t nameEnd = body.find('"', at);
        const size_t start = body.find("\r\n\r\n", at);
        if (nameEnd == std::string::npos || start == std::string::npos) {
            break;
        }
        // A part ends before the next boundary line.
        const size_t end = body.find("\r\n--", start + 4);
        parts[body.substr(at, nameEnd - at)] =
            body.substr(start + 4, end == std::string::npos ? std::string::npos
                                                            : end - start - 4);
        at = start + 4;
    }
    return parts;
}

void runUpload(State& s, bool revision, uint8_t options, const std::string& first,
               const std::string& second) {
    CloudAssetManager& cloud = *s.presets;
    // Every input starts from an empty cache with nobody logged in (what the last input left
    // is dropped first, so that the logout keeps nothing aside).
    const std::vector<std::string> left = cloud.getUserCloudPresetData();
    for (size_t i = 1; i < left.size(); i += 2) {
        cloud.removeUserCloudPresetLocally(left[i], kUserPresetInSync,
                                           CloudAssetManager::PresetDiscard::kUserDeleted);
    }
    // As a logout leaves the cache: no bookkeeping file (the manager reads it again once it
    // changed), and no changes kept unsent.
    std::error_code ignored;
    fs::remove(s.presetRoot + "/userPresetInfo.json", ignored);
    fs::remove(s.presetRoot + "/userPresetInfo.journal", ignored);
    if (s.keptUnsent) {
        fs::remove_all(s.presetRoot + "/UnsentCloudPresets", ignored);
        s.keptUnsent = false;
    }
    // A new preset's local id: one no file has, or the cached preset's id (whose file, when it
    // is cached, leaves no local id to take).
    const bool localClash = !revision && (options & 2) != 0;
    cloud.setLocalIDSourceForTesting(
        [localClash] { return std::atoi(localClash ? kCachedID : kLocalID); });
    UxWeb::getInstance()->setToken(ZqString(kSessionToken));

    std::map<std::string, Cached> model;
    const bool cachedBefore = (options & 4) != 0;
    if (cachedBefore) {
        const std::string stored = cloud.storeCloudPresetFile(
            bufferOf(cachedPreset()), kCachedID, kCachedPosted, kCachedRevision, true,
            kUserPresetInSync);
        ZQ_FUZZ_CHECK(!stored.empty(), "the earlier preset was not stored");
        model[kCachedID] =
            Cached{cachedPreset(), "Earlier", kCachedPosted, kCachedRevision, kUserPresetInSync};
    }
    static const char* const kToneIDs[] = {"\"12345\"", "7", "0", "\"18446744073709551615\""};
    static const uint64_t kToneNumbers[] = {12345, 7, 0, UINT64_MAX};
    const bool named = revision || (options & 1) == 0;
    const std::string preset =
        presetText(named, revision ? kToneIDs[options & 3] : std::string());
    const uint64_t toneID = revision ? kToneNumbers[options & 3] : 0;
    const std::string folder = s.presetRoot + "/UserCloudPresets";

    s.presetPushes.clear();
    startCapture(s, first, second);
    const std::string path = revision ? cloud.saveUserCloudPreset(bufferOf(preset))
                                      : cloud.saveCurrentPresetToUserCloud(bufferOf(preset));
    const std::vector<Request> requests = endCapture(s);

    // The model of the save.
    const bool sent = revision ? toneID != 0 : named;
    const Envelope upload = sent ? envelopeOf(first) : Envelope{};
    std::string expectedPath;
    bool expired = false;
    uint64_t downloadID = 0;
    // The stored posted text and record's revision of an id, as a failed revision keeps them.
    auto stored = [&](const std::string& id, std::string& posted, int32_t& storedRevision) {
        const auto found = model.find(id);
        storedRevision = found != model.end() ? found->second.revision : 0;
        posted = found != model.end() ? found->second.posted : model.empty() ? "N/A" : "";
    };
    bool announced = sent;
    std::string pendingID;
    if (sent && !revision) {
        const std::string localID =
            !localClash ? kLocalID : cachedBefore ? std::string() : kCachedID;
        if (!upload.ok && localID.empty()) {
            // Nothing kept, nothing announced; the session check runs.
            announced = false;
            expired = upload.code == UxWebError::kSessionInvalid;
        } else if (!upload.ok) {
            model[localID] = Cached{preset, "Lead", "N/A", 0, kUserPresetNewPending};
            expectedPath = folder + "/" + localID + kExtension;
        } else {
            const std::string id = zqfuzz::cloudText(upload.data.get("tone_id"));
            const int32_t number = upload.data.get("revisions_id").toInt32();
            // The preset stored under an id is the download of that tone.
            downloadID = canonicalID(id) ? std::strtoull(id.c_str(), nullptr, 10)
                                         : UxWeb::readUnsigned(upload.data.get("tone_id"));
            if (canonicalID(id)) {
                model[id] = presetFile(second)
                                ? Cached{second, nameOf(second),
                                         zqfuzz::cloudText(upload.data.get("posted")), number,
                                         kUserPresetInSync}
                                : Cached{namingTone(preset, id), "Lead", "N/A", number,
                                         kUserPresetUploadedNotRefreshed};
                expectedPath = folder + "/" + id + kExtension;
            }
        }
    } else if (sent) {
        const std::string id = std::to_string(toneID);
        downloadID = toneID;
        std::string posted;
        int32_t storedRevision = 0;
        stored(id, posted, storedRevision);
        if (!upload.ok) {
            model[id] = Cached{preset, "Lead", posted, storedRevision, kUserPresetRevisionPending};
            expired = upload.code == UxWebError::kSessionInvalid;
            pendingID = id;
        } else if (presetFile(second)) {
            model[id] = Cached{second, nameOf(second),
                               zqfuzz::cloudText(upload.data.get("posted")),
                               upload.data.get("revisions_id").toInt32(), kUserPresetInSync};
        } else {
            // Sent, not fetched back: recorded at the revision the service answered (and its
            // posted text, where it gave one), else at the stored one.
            const int32_t answered = upload.data.get("revisions_id").toInt32();
            const std::string answeredPosted = zqfuzz::cloudText(upload.data.get("posted"));
            model[id] = answered > 0
                            ? Cached{preset, "Lead", answeredPosted.empty() ? posted : answeredPosted,
                                     answered, kUserPresetUploadedNotRefreshed}
                            : Cached{preset, "Lead", posted, storedRevision,
                                     kUserPresetUploadedNotRefreshed};
            expired = downloadExpired(second);
        }
        expectedPath = folder + "/" + id + kExtension;
    }

    ZQ_FUZZ_CHECK(path == expectedPath,
                  "the save answered \"" + path + "\", the model \"" + expectedPath + "\"");
    const size_t expectedRequests = !sent ? 0 : upload.ok ? 2 : 1;
    ZQ_FUZZ_CHECK(requests.size() == expectedRequests, "the save sent " + describe(requests));
    if (sent && requests.size() == expectedRequests) {
        const std::string tonePath = std::string(kApi) + "gallerix/tone";
        ZQ_FUZZ_CHECK(requests[0].method == "POST" && pathOf(requests[0]) == tonePath,
                      "the upload went as " + describe(requests));
        const std::map<std::string, std::string> parts = formParts(requests[0].body);
        const auto file = parts.find("upload");
        ZQ_FUZZ_CHECK(file != parts.end() && file->second == preset,
                      "the upload did not carry the preset: " + requests[0].body);
        const auto id = parts.find("id");
        ZQ_FUZZ_CHECK(revision ? id != parts.end() && id->second == std::to_string(toneID)
                               : id == parts.end(),
                      "the upload's tone id is wrong: " + requests[0].body);
        if (upload.ok) {
            bool found = false;
            ZQ_FUZZ_CHECK(requests[1].method == "GET" && pathOf(requests[1]) == tonePath &&
                              queryValue(requests[1].target, "id", found) ==
                                  std::to_string(downloadID) &&
                              found,
                          "the download went as " + describe(requests) + ", the model's id " +
                              std::to_string(downloadID));
        }
    }
    ZQ_FUZZ_CHECK(pushCount(s.presetPushes, "userCloudPresetListChanged") == (announced ? 1 : 0),
                  "the list change was posted " +
                      std::to_string(pushCount(s.presetPushes, "userCloudPresetListChanged")) +
                      " times");
    ZQ_FUZZ_CHECK(pushCount(s.presetPushes, "loginTerminated") == (expired ? 1 : 0),
                  std::string("the session ") + (expired ? "did not end" : "ended"));

    if (expired) {
        // The session ends: the cache goes, the pending revision waits in the unsent folder.
        const std::string id = pendingID;
        const Cached kept = id.empty() ? Cached{} : model[id];
        model.clear();
        s.keptUnsent = true;
        ZQ_FUZZ_CHECK(cloud.getUserCloudPresetData().empty() && fs::is_empty(folder) &&
                          !fs::exists(s.presetRoot + "/userPresetInfo.json"),
                      "an expired session left the cache");
        // Nothing names the session's account (no user record, no owner): kept under none.
        const std::string unsent = s.presetRoot + "/UnsentCloudPresets/no-account/";
        if (!id.empty()) {
            ZQ_FUZZ_CHECK(fileText(unsent + id + kExtension) == preset,
                          "the pending revision was not kept");
            ZqVariant entries;
            ZQ_FUZZ_CHECK(ZqVariant::fromJSON(bufferOf(fileText(unsent + "entries.json")),
                                              entries) &&
                              entries.get(id.c_str()).get("state").toInt32() ==
                                  kUserPresetRevisionPending &&
                              zqfuzz::cloudText(entries.get(id.c_str()).get("posted")) ==
                                  kept.posted,
                          "the pending revision's entry was not kept");
        } else {
            ZQ_FUZZ_CHECK(!fs::exists(unsent), "a change the service took was kept unsent");
        }
    }

    std::vector<std::string> expectedList;
    for (const auto& [id, entry] : model) {
        expectedList.insert(expectedList.end(), {entry.name, id});
    }
    const std::vector<std::string> list = cloud.getUserCloudPresetData();
    std::string listed;
    for (const std::string& text : list) {
        listed += "\"" + text + "\" ";
    }
    ZQ_FUZZ_CHECK(list == expectedList, "the cache lists " + listed);
    ZqVariant entries;
    const bool read = CloudAssetManager::readUserPresetInfoAt(s.presetRoot, kExtension, entries);
    ZQ_FUZZ_CHECK(model.empty() || read, "no userPresetInfo.json to read");
    for (const auto& [id, entry] : model) {
        ZqBuffer bytes;
        ZQ_FUZZ_CHECK(cloud.readUserCloudPresetFile(id, bytes) && textOf(bytes) == entry.bytes,
                      "the cached file of " + id + " is not the model's");
        ZQ_FUZZ_CHECK(cloud.getStoredRevision(id) == entry.revision,
                      "the stored revision of " + id + " is " +
                          std::to_string(cloud.getStoredRevision(id)) + ", the model's " +
                          std::to_string(entry.revision));
        ZQ_FUZZ_CHECK(cloud.getUserCloudPresetField(id) == entry.posted &&
                          cloud.getStoredPostedDate(id) == entry.posted,
                      "the posted text of " + id + " is \"" + cloud.getUserCloudPresetField(id) +
                          "\", stored \"" + cloud.getStoredPostedDate(id) + "\", the model's \"" +
                          entry.posted + "\"");
        const ZqVariant& kept = entries.get(id.c_str());
        ZQ_FUZZ_CHECK(kept.get("revision").toInt32() == entry.revision &&
                          zqfuzz::cloudText(kept.get("posted")) == entry.posted,
                      "the entry of " + id + " that a restart reads is not the model's");
        ZQ_FUZZ_CHECK(entries.get(id.c_str()).get("state").toInt32() == entry.state,
                      "the state of " + id + " is " +
                          std::to_string(entries.get(id.c_str()).get("state").toInt32()) +
                          ", the model's " + std::to_string(entry.state));
    }
    // Nothing else is cached: the files below the root are the model's presets, the
    // bookkeeping file with its journal, and what an expired session kept unsent.
    const std::map<std::string, std::string> files = filesBelow(s.presetRoot);
    size_t cached = 0;
    for (const auto& [file, bytes] : files) {
        const std::string name = fs::path(file).filename().string();
        if (fs::path(file).parent_path() == fs::path(folder)) {
            ZQ_FUZZ_CHECK(name.size() > 7 && model.count(name.substr(0, name.size() - 7)) != 0 &&
                              name.compare(name.size() - 7, 7, kExtension) == 0,
                          "the cache holds the file " + name + " of no preset");
            ++cached;
        } else {
            ZQ_FUZZ_CHECK(file.rfind(s.presetRoot + "/userPresetInfo.", 0) == 0 ||
                              (expired && file.rfind(s.presetRoot + "/UnsentCloudPresets/", 0) == 0),
                          "the save left the file " + file);
        }
    }
    ZQ_FUZZ_CHECK(cached == model.size(), "the cache holds " + std::to_string(cached) + " files");
    checkSecrets(s, files, {kSessionToken}, {first, second});
}

}  // namespace cloud_account_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cloud_account_fuzz;
    zqfuzz::setUpProcess();
    if (size < 2) {
        return 0;
    }
    const int operation = data[0] & 3;
    const uint8_t options = static_cast<uint8_t>(data[0] >> 2);
    size_t at = 2;
    std::string typed;
    if (operation == 0 && at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        typed.assign(reinterpret_cast<const char*>(data + at + 1), length);
        // A typed text holds no NUL.
        typed = typed.substr(0, typed.find('\0'));
        at += 1 + length;
    }
    at = std::min(at, size);
    const size_t firstLength = std::min<size_t>(data[1], size - at);
    const std::string first(reinterpret_cast<const char*>(data + at), firstLength);
    const std::string second(reinterpret_cast<const char*>(data + at + firstLength),
                             size - at - firstLength);

    State& s = state();
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    peer.setRequestAnswerer([&s](const Request& request) {
        // Only the paths of these operations: a thread of another target's manager in the same
        // process (the corpus replay) meets a failing answer.
        static const char* const kPaths[] = {"user/create", "user", "user/reset_password",
                                             "gallerix/tone"};
        const std::string path = pathOf(request);
        if (std::none_of(std::begin(kPaths), std::end(kPaths),
                         [&](const char* own) { return path == kApi + std::string(own); })) {
            return std::string();
        }
        std::lock_guard<std::mutex> guard(s.lock);
        s.requests.push_back(request);
        // The first request of an input gets the first answer, every later one the second.
        return s.requests.size() == 1 ? s.first : s.second;
    });
    if (operation < 2) {
        if (s.account == nullptr) {
            s.account = std::make_unique<CloudAssetManager>(
                &s.accountPushes, &s.accountPushes, s.accountRoot, "QorFuzz", "1.0.0",
                "0123456789abcdef0123456789abcdef", 0, false, false, kExtension, 0x240002u);
        }
        runAccount(s, operation == 0, options, typed, first, second);
    } else {
        if (s.presets == nullptr) {
            s.presets = std::make_unique<CloudAssetManager>(
                &s.presetPushes, &s.presetPushes, s.presetRoot, "QorFuzz", "1.0.0",
                "0123456789abcdef0123456789abcdef", 0, false, true, kExtension, 0x240002u);
        }
        runUpload(s, operation == 3, options, first, second);
    }
    peer.setRequestAnswerer(nullptr);
    return 0;
}
