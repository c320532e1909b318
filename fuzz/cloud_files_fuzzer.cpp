// Files the cloud asset manager (cloud/manager) writes in its cache folder and reads back in a
// later run: the login session "login.json" (the automatic login's token) and the agreement text
// "eula.json". The first byte of the input chooses the file (bit 0) and whether the file is padded
// with spaces (as JSON still the same value) to one byte past the reader's limit (bit 1) or to
// exactly the limit (bit 2), as the inputs are far shorter than either limit; the rest is the file.
//
// Properties, against a loopback peer standing in for the service:
// - login session: a file the reader refuses (larger than 64 KiB or no JSON) ends the login
//   without a request and stays byte for byte; a file read sends the ping, and then the second
//   byte's answer decides: accepted, the manager is logged in and the session file it writes
//   again holds the token the file held (its "token" text, else empty) and goes at the logout;
//   refused (the service says the session is over), it is removed; any other failure (no answer,
//   an empty body, another error of the service, a body that is no JSON) says nothing of the
//   token, and the file stays byte for byte for a later attempt;
// - agreement text: reading the cache never changes it; the text is the file's "eula" member as
//   text when the file is JSON, else none; a text read, fetched from the service, is written to
//   the cache by the manager and a later run reads the same text from it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLoginFileLimit = 64 * 1024;
constexpr size_t kEulaFileLimit = 1024 * 1024;

// A file's bytes (none when there is no file), read in one piece: a file padded past the
// agreement's limit is over a megabyte, whose character-by-character read took a seventh of a
// profile of the target.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0) {
        return std::string();
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

std::string ok(const std::string& data) {
    return "{\"result\": {\"status\": \"OK\", \"data\": " + data + "}}";
}

// The agreement's answer data, {"data": text}, as JSON.
std::string agreementData(const std::string& text) {
    ZqVariant data(kVarDictionary);
    data["data"] = ZqVariant(ZqString(text.c_str()));
    ZqBuffer json;
    data.toJSON(json);
    return std::string(reinterpret_cast<const char*>(json.data()), json.length());
}

const fs::path& root() {
    static const fs::path* const shared = [] {
        const char* temporary = std::getenv("TMPDIR");
        auto* made = new fs::path(fs::path(temporary != nullptr ? temporary : "/tmp") /
                                  ("cloud-files-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*made);
        return made;
    }();
    return *shared;
}

struct Run {
    zqtest::RecordingIntegrator integrator;
    std::unique_ptr<CloudAssetManager> manager;
    Run() {
        manager = std::make_unique<CloudAssetManager>(
            &integrator, &integrator, root().string(), "QorFuzz", "1.0.0",
            "0123456789abcdef0123456789abcdef", 0, false, false, ".qorzqp", 0x240002u);
    }
    // The last of "loginCompleted" and "loginTerminated", waited for (bounded).
    std::string loginEnd() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& push : integrator.pushes()) {
                if (push.param == "loginCompleted" || push.param == "loginTerminated") {
                    return push.param;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::string();
    }
};

void loginSession(uint8_t answer, const std::string& bytes) {
    const fs::path file = root() / "login.json";
    writeFile(file, bytes);
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    // The ping's answer: accepted, no answer at all, another error of the service, a body that
    // is no JSON, or the service's word that the session is over.
    const std::string answers[] = {ok("{\"ping\": \"pong\"}"), std::string(),
                                   "{\"result\": {\"status\": \"ERROR\", \"code\": 74}}",
                                   "<html>busy</html>",
                                   "{\"result\": {\"status\": \"ERROR\", \"code\": 15878}}"};
    const std::string ping = answers[answer % 5];
    // The pings this input's manager sent (the peer serves the whole process).
    static std::atomic<uint64_t> pings{0};
    peer.setAnswerer([ping](const std::string& target) {
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/api/rest/v1/user") {
            return ok("{\"user\": \"fuzz\"}");
        }
        if (path == "/api/rest/v1/ping") {
            pings.fetch_add(1);
        }
        return ping;
    });
    const uint64_t before = pings.load();

    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant model;
    const bool read = bytes.size() <= kLoginFileLimit && ZqVariant::fromJSON(text, model);
    const ZqVariant& cached = model.get("token");
    const std::string expected = cached.string() != nullptr ? textOf(*cached.string()) : "";

    std::string end;
    bool loggedIn = false;
    std::string session;
    {
        Run run;
        ZQ_FUZZ_CHECK(run.manager->performAutoLogin() == CloudResult::kSuccess,
                      "the automatic login did not start");
        end = run.loginEnd();
        loggedIn = run.manager->loginStatus() == kCloudLoggedIn;
        if (loggedIn) {
            // Written before the completion is reported.
            session = readFile(file);
            run.manager->performLogout();
        }
        // The manager's end waits for its automatic login to end.
    }
    std::error_code error;
    const bool exists = fs::exists(file, error);
    const std::string after = readFile(file);
    peer.setAnswerer({});
    ZQ_FUZZ_CHECK(!end.empty(), "the automatic login did not end");
    if (!read) {
        ZQ_FUZZ_CHECK(end == "loginTerminated" && !loggedIn, "a refused session file logged in");
        ZQ_FUZZ_CHECK(pings.load() == before, "a refused session file sent a ping");
        ZQ_FUZZ_CHECK(exists && after == bytes, "a refused session file was changed");
        return;
    }
    ZQ_FUZZ_CHECK(pings.load() == before + 1, "a session file read sent no ping, or more than one");
    if (answer % 5 == 0) {
        ZQ_FUZZ_CHECK(end == "loginCompleted" && loggedIn, "an accepted session did not log in");
        ZQ_FUZZ_CHECK(!exists, "the session file outlived the logout");
        ZqBuffer written;
        written.append(session.data(), session.size());
        ZqVariant again;
        ZQ_FUZZ_CHECK(ZqVariant::fromJSON(written, again) && again.get("username").string() != nullptr,
                      "the session written again does not read");
        const ZqVariant& token = again.get("token");
        // The JSON writer puts U+FFFD for what is not UTF-8 (on purpose).
        const bool exact = zqfuzz::isValidUTF8(expected.data(), expected.size());
        ZQ_FUZZ_CHECK(token.string() != nullptr && (!exact || textOf(*token.string()) == expected),
                      "the token \"" + expected + "\" was written back as \"" +
                          (token.string() != nullptr ? textOf(*token.string()) : "") + "\"");
        return;
    }
    ZQ_FUZZ_CHECK(end == "loginTerminated" && !loggedIn, "a session without a ping logged in");
    if (answer % 5 == 4) {
        ZQ_FUZZ_CHECK(!exists, "a refused session's file was kept");
    } else {
        ZQ_FUZZ_CHECK(exists && after == bytes, "a ping that said nothing of the token changed the session file");
    }
}

void agreementText(const std::string& bytes) {
    const fs::path file = root() / "eula.json";
    writeFile(file, bytes);
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    // The service does not answer: the cache is read.
    peer.setBody(std::string());
    std::string loaded;
    {
        Run run;
        loaded = run.manager->getEulaText();
    }
    ZQ_FUZZ_CHECK(readFile(file) == bytes, "reading the agreement's cache changed it");
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant model;
    std::string expected;
    if (bytes.size() <= kEulaFileLimit && ZqVariant::fromJSON(text, model)) {
        expected = textOf(ZqString(model.get("eula"), false));
    }
    ZQ_FUZZ_CHECK(loaded == expected, "the agreement \"" + loaded + "\" instead of \"" +
                                          expected + "\"");
    // The JSON writer puts U+FFFD for what is not UTF-8 (on purpose): such a text is not served.
    if (loaded.empty() || loaded.find('\0') != std::string::npos ||
        !zqfuzz::isValidUTF8(loaded.data(), loaded.size())) {
        return;
    }
    // The text as the service hands it: fetched, kept in the cache, read by a later run.
    peer.setBody(ok(agreementData(loaded)));
    std::string fetched;
    {
        Run run;
        fetched = run.manager->getEulaText();
    }
    peer.setBody(std::string());
    ZQ_FUZZ_CHECK(fetched == loaded, "the fetched agreement differs from the served one");
    std::string again;
    {
        Run run;
        again = run.manager->getEulaText();
    }
    ZQ_FUZZ_CHECK(again == loaded, "the agreement kept in the cache reads back as \"" + again +
                                       "\" instead of \"" + loaded + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    const uint8_t kind = reader.byte();
    const bool login = (kind & 1) == 0;
    const uint8_t answer = login ? reader.byte() : 0;
    const std::vector<uint8_t> rest = reader.rest();
    std::string file(rest.begin(), rest.end());
    const size_t limit = login ? kLoginFileLimit : kEulaFileLimit;
    if ((kind & 2) != 0 && file.size() <= limit) {
        file.append(limit + 1 - file.size(), ' ');
    } else if ((kind & 4) != 0 && file.size() < limit) {
        file.append(limit - file.size(), ' ');
    }
    std::error_code error;
    if (login) {
        loginSession(answer, file);
        fs::remove(root() / "login.json", error);
    } else {
        agreementText(file);
        fs::remove(root() / "eula.json", error);
    }
    return 0;
}
