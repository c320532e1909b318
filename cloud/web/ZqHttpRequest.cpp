/*
 * Carries out HTTP requests through libcurl, reached by a table of function pointers filled at run
 * time, and puts the answer into a buffer or a file. The constructor copies the process-wide user
 * agent, certificate authority and matching cookies under one mutex, so later changes to the first
 * two reach only requests built afterwards. The two transfer calls share one loop, which sends hop
 * after hop, follows redirects itself and receives the bytes through a callback that applies the
 * size limit, cancellation and progress. Reasons for stopping are kept as flags and become error
 * texts or codes after the loop. A request makes one transfer, so set it up beforehand.
 */
#include "ZqHttpRequest.h"

// The calls go through the table below: no type-checking macros in their place.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ZqFile.h"

namespace {

// libcurl, and with it the libraries it brings (TLS, Kerberos, LDAP, SSH and the rest), is loaded
// by the first request or URL parse, on the thread that makes it, not by the program's start,
// which would otherwise map and relocate all of them before main. Without the library every
// call fails: no handle is made and a request answers that the library cannot be loaded.
struct CurlApi {
    // Each pointer must have exactly the signature of its libcurl function: resolve casts a bare
    // address to the type written here, so a mismatch compiles and goes wrong only when called. A
    // new entry also needs a line in both unloadedCurl and loadCurl, or it stays null.
    CURLcode (*global_init)(long);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*url_cleanup)(CURLU*);
    void (*free)(void*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    void (*easy_cleanup)(CURL*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMcode (*multi_cleanup)(CURLM*);
};

CURLcode unloadedSetopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode unloadedGetinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }

// Fills every entry with a function that fails in the way its type allows, so callers use the
// table without asking whether the library is there.
CurlApi unloadedCurl() {
    CurlApi api{};
    api.global_init = [](long) { return CURLE_FAILED_INIT; };
    api.url = []() -> CURLU* { return nullptr; };
    api.url_set = [](CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_BAD_HANDLE; };
    api.url_get = [](const CURLU*, CURLUPart, char**, unsigned int) { return CURLUE_BAD_HANDLE; };
    api.url_cleanup = [](CURLU*) {};
    api.free = [](void*) {};
    api.slist_append = [](curl_slist*, const char*) -> curl_slist* { return nullptr; };
    api.slist_free_all = [](curl_slist*) {};
    api.easy_init = []() -> CURL* { return nullptr; };
    api.easy_setopt = &unloadedSetopt;
    api.easy_getinfo = &unloadedGetinfo;
    api.easy_strerror = [](CURLcode) { return "the HTTP library (libcurl.so.4) cannot be loaded"; };
    api.easy_cleanup = [](CURL*) {};
    api.multi_init = []() -> CURLM* { return nullptr; };
    api.multi_add_handle = [](CURLM*, CURL*) { return CURLM_BAD_HANDLE; };
    api.multi_remove_handle = [](CURLM*, CURL*) { return CURLM_BAD_HANDLE; };
    api.multi_perform = [](CURLM*, int* running) {
        // Zero transfers running is what lets a loop like the one in run come to an end.
        if (running != nullptr) *running = 0;
        return CURLM_BAD_HANDLE;
    };
    api.multi_info_read = [](CURLM*, int* queued) -> CURLMsg* {
        if (queued != nullptr) *queued = 0;
        return nullptr;
    };
    api.multi_poll = [](CURLM*, curl_waitfd[], unsigned int, int, int*) { return CURLM_BAD_HANDLE; };
    api.multi_wakeup = [](CURLM*) { return CURLM_BAD_HANDLE; };
    api.multi_cleanup = [](CURLM*) { return CURLM_OK; };
    return api;
}

// Function is deduced from the table's field, which supplies the type for the cast. out is written
// even when the symbol is missing, and is then null.
template <class Function>
bool resolve(void* library, const char* name, Function& out) {
    void* found = ::dlsym(library, name);
    out = reinterpret_cast<Function>(found);
    return found != nullptr;
}

// The library's functions, and why it could not be loaded (empty when it was).
struct LoadedCurl {
    CurlApi api;
    std::string problem;
};

// Yields either a table with every function found or the failing table with a reason, never a
// mixture, so no caller can meet a null pointer.
LoadedCurl loadCurl() {
    // RTLD_NOW binds the library's undefined functions at once, so a missing dependency shows here
    // and not in the middle of a transfer. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded later.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, and adding a null pointer to a std::string is undefined, hence
        // the fallback text.
        const char* reason = ::dlerror();
        LoadedCurl unloaded{unloadedCurl(), std::string("The HTTP library cannot be loaded: ") +
                                                (reason != nullptr ? reason : "libcurl.so.4 is missing") + "."};
        std::fprintf(stderr, "Qor Dozore: %s\n", unloaded.problem.c_str());
        return unloaded;
    }
    CurlApi api{};
    const bool complete =
        resolve(library, "curl_global_init", api.global_init) && resolve(library, "curl_url", api.url) &&
        resolve(library, "curl_url_set", api.url_set) && resolve(library, "curl_url_get", api.url_get) &&
        resolve(library, "curl_url_cleanup", api.url_cleanup) && resolve(library, "curl_free", api.free) &&
        resolve(library, "curl_slist_append", api.slist_append) &&
        resolve(library, "curl_slist_free_all", api.slist_free_all) &&
        resolve(library, "curl_easy_init", api.easy_init) &&
        resolve(library, "curl_easy_setopt", api.easy_setopt) &&
        resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
        resolve(library, "curl_easy_strerror", api.easy_strerror) &&
        resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
        resolve(library, "curl_multi_init", api.multi_init) &&
        resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
        resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
        resolve(library, "curl_multi_perform", api.multi_perform) &&
        resolve(library, "curl_multi_info_read", api.multi_info_read) &&
        resolve(library, "curl_multi_poll", api.multi_poll) &&
        resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
        resolve(library, "curl_multi_cleanup", api.multi_cleanup);
    if (!complete) {
        LoadedCurl unloaded{unloadedCurl(),
                            "The HTTP library cannot be loaded: libcurl.so.4 lacks a function this program calls."};
        std::fprintf(stderr, "Qor Dozore: %s\n", unloaded.problem.c_str());
        return unloaded;
    }
    // Kept loaded for the process's life.
    return {api, std::string()};
}

const LoadedCurl& loadedCurl() {
    // The language runs this initialisation once, and other threads arriving meanwhile wait for
    // it. A failed load is kept as well: it is not tried again in this process.
    static const LoadedCurl loaded = loadCurl();
    return loaded;
}

const CurlApi& curl() { return loadedCurl().api; }

}  // namespace

namespace {

constexpr int32_t kResultCancelled = -6;
// downloadToFile also returns this for a transfer that succeeded without a single byte.
constexpr int32_t kResultFileError = -406;
constexpr int32_t kResultTransferError = -12000;
constexpr const char* kOpenFailedText = "Failed to open download file for writing.";
constexpr const char* kWriteFailedText = "Download file write error.";
// Also the answer to a second transfer on a request that has already been used.
constexpr const char* kCancelledText = "cancelled";

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
};

// Settings for the whole process. The one mutex guards every field, and it is not recursive, so a
// helper called with it held must not lock it again.
struct Shared {
    std::mutex lock;
    // Set by tests: requests built afterwards cannot start their transfer, for this reason.
    std::string startFailure;
    std::string userAgent;
    std::string certificateAuthority;
    std::vector<Cookie> cookies;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// The constructor calls this before it makes a handle. call_once makes threads that build their
// first requests together wait until the set-up is complete.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7f
        // may be; the cast avoids that.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Stored cookies are later joined into one header line with "; " between them. A line break in a
// part would start a new header field and a semicolon a new cookie, so both are refused, with the
// other control characters. A value such as "a b" passes, "a;b" does not.
bool travelsInCookie(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == ';') {
            return false;
        }
    }
    return true;
}

// Checks the parts and brings them to the form in which cookies are stored and compared. Setting
// and deleting both go through here, so ".Abc.test" and "abc.test" name the same domain. On false,
// cookie may be partly filled and must not be used.
bool buildCookie(const char* name, const char* value, const char* domain, const char* path,
                 Cookie& cookie) {
    if (name == nullptr || value == nullptr || domain == nullptr || *name == '\0' ||
        *domain == '\0') {
        return false;
    }
    if (path == nullptr) {
        // Without a path the cookie goes to every path of its domain.
        path = "/";
    }
    // The name has stricter limits than the value: an "=" in it would move the point where name
    // and value are split.
    if (!travelsInCookie(name) || !travelsInCookie(value) || !travelsInCookie(domain) ||
        !travelsInCookie(path) || std::strpbrk(name, "= \t,") != nullptr ||
        std::strpbrk(domain, " \t,") != nullptr) {
        return false;
    }
    cookie.name = name;
    cookie.value = value;
    cookie.domain = lowered(domain);
    if (cookie.domain.front() == '.') {
        cookie.domain.erase(0, 1);
    }
    // A domain of just "." passes the first check and is empty once its dot is removed.
    if (cookie.domain.empty()) {
        return false;
    }
    cookie.path = path;
    return true;
}

// The value is left out on purpose of identity: setCookie can thus replace a value, and
// deleteCookie finds the cookie whatever value is stored.
bool sameCookie(const Cookie& a, const Cookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

bool cookieMatches(const Cookie& cookie, const std::string& host, const std::string& path) {
    if (cookie.path.empty() || path.compare(0, cookie.path.size(), cookie.path) != 0) {
        return false;
    }
    if (host == cookie.domain) {
        return true;
    }
    // A subdomain matches only at a dot. For the domain "abc.test" (8 characters) the host
    // "x.abc.test" (10) ends in it and has a dot at index 10 - 8 - 1 = 1, so it matches;
    // "xyabc.test" has a "y" there and does not.
    return host.size() > cookie.domain.size() + 1 &&
           host.compare(host.size() - cookie.domain.size(), cookie.domain.size(),
                        cookie.domain) == 0 &&
           host[host.size() - cookie.domain.size() - 1] == '.';
}

// Scheme, host (lower case, without brackets) and path of a URL; false when it does not parse.
bool splitURL(const std::string& url, std::string& scheme, std::string& host,
              std::string& path) {
    CURLU* handle = curl().url();
    if (handle == nullptr) {
        return false;
    }
    // With no flags curl does not guess a scheme, so a bare host name does not parse. Each part
    // read below is curl's own allocation and goes back through its free once copied.
    bool ok = curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* part = nullptr;
    if (ok && curl().url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = lowered(part);
        curl().free(part);
    } else {
        ok = false;
    }
    if (ok && curl().url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = lowered(part);
        curl().free(part);
        // Curl gives an IPv6 host in brackets; without them it can be compared with "::1".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
    } else {
        ok = false;
    }
    if (ok && curl().url_get(handle, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
        path = part;
        curl().free(part);
    } else {
        path = "/";
    }
    curl().url_cleanup(handle);
    return ok;
}

// Scheme, host and port of a URL (the scheme's default port when none is written); empty when
// the URL does not parse. Two URLs of one origin may share cookies and a request body.
std::string originOf(const std::string& url) {
    CURLU* handle = curl().url();
    if (handle == nullptr) {
        return {};
    }
    std::string origin;
    if (curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL without a port and the
        // same one with :443 both give an origin ending in ":443" and count as equal.
        if (curl().url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl().url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl().url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = lowered(scheme) + "://" + lowered(host) + ":" + port;
        }
        // Parts that were not reached are still null, which curl_free ignores.
        curl().free(scheme);
        curl().free(host);
        curl().free(port);
    }
    curl().url_cleanup(handle);
    return origin;
}

// The Cookie field's value for a URL from the process-wide store; empty when none matches.
// The caller holds shared().lock.
std::string cookieLineFor(const std::string& url) {
    std::string scheme, host, path;
    std::string line;
    if (splitURL(url, scheme, host, path)) {
        for (const auto& cookie : shared().cookies) {
            if (cookieMatches(cookie, host, path)) {
                // Two matching cookies give "a=1; b=2", in the order in which they were first
                // stored.
                line += (line.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
            }
        }
    }
    return line;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

// Why a URL may not be fetched; empty when it may.
std::string refusalOf(const std::string& url, bool& secure) {
    std::string scheme, host, path;
    if (!splitURL(url, scheme, host, path)) {
        return "The URL is not valid: " + url;
    }
    if (scheme == "https") {
        secure = true;
        return {};
    }
    if (scheme == "http" && secure) {
        return "A redirect from https to plain http is refused.";
    }
    if (scheme == "http") {
        if (isLoopbackHost(host)) {
            return {};
        }
        return "Plain http is refused for " + host + ": only https may leave this machine.";
    }
    return "The URL scheme \"" + scheme + "\" is not supported.";
}

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

}  // namespace

// The settings come first and the state of the one transfer after them. cancel may run on another
// thread, so what it touches is either atomic or fixed since construction.
struct ZqHttpRequest::IMPL {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    bool handleCookies = false;
    std::string certificateAuthority;
    uint32_t requestSeconds = kDefaultTimeoutSeconds;
    uint32_t resourceSeconds = kDefaultTimeoutSeconds;
    uint32_t cachePolicy = 0;
    uint64_t maxAnswerBytes = kDefaultMaxAnswerBytes;
    ZqHttpProgressCallback progressCallback = nullptr;
    void* progressContext = nullptr;

    // Set in the constructor and then unchanged until the destructor, so cancel can read it
    // without a lock.
    CURLM* multi = nullptr;
    // Why the transfer cannot start when there is no multi handle: the HTTP library could not
    // be loaded or could not make one.
    std::string startProblem;
    // Set by cancel from any thread; the transfer loop reads it between polls.
    std::atomic<bool> cancelled{false};
    // True once a transfer ended; cancel then does nothing.
    std::atomic<bool> ended{false};
    // Set when a transfer starts and not reset, so the second one is refused.
    bool used = false;

    // State of the running transfer, touched only by the calling thread.
    std::string errorText;
    // During a transfer either this or file is set, and deliver writes to the one that is.
    ZqBuffer* data = nullptr;
    ZqFileReplacement* file = nullptr;
    // Kept because run has to begin the file again after a redirect.
    std::string fileTarget;
    // Curl reports only a write error when deliver refuses bytes; these three flags keep the
    // actual reason for the code after run. A cancellation is read from cancelled instead.
    bool writeFailed = false;
    bool tooLarge = false;
    bool stoppedByCallback = false;
    // Counts the body of the current hop only; run sets it back to 0 at each redirect.
    uint64_t received = 0;
    uint64_t sendTotal = 0;
    bool sendsBody = false;
    // The handle of the current hop, null between hops; deliver asks it for lengths.
    CURL* easy = nullptr;

    // Names are compared without regard to case, as HTTP requires, so setting "user-agent"
    // replaces the value of the "User-Agent" the constructor added and does not send the field
    // twice. The first spelling is kept.
    void setField(const std::string& name, const std::string& value) {
        for (auto& field : headers) {
            if (lowered(field.first) == lowered(name)) {
                field.second = value;
                return;
            }
        }
        headers.emplace_back(name, value);
    }

    static size_t onWrite(char* bytes, size_t size, size_t count, void* context);
    bool deliver(const char* bytes, size_t n);
    // Runs the transfer with its redirects; the curl result of the last hop.
    CURLcode run(ZqHttpMethod method, const void* body, uint64_t bodyLength);
};

// Curl stops the transfer when a write callback returns another number than it was given, so 0
// passes on a refusal by deliver.
size_t ZqHttpRequest::IMPL::onWrite(char* bytes, size_t size, size_t count, void* context) {
    auto* self = static_cast<IMPL*>(context);
    const size_t n = size * count;
    return self->deliver(bytes, n) ? n : 0;
}

// Takes one piece of the body. The limit and the cancellation are tested before the piece is
// stored, the progress callback runs after, so a transfer stopped by that callback has already
// kept the piece.
bool ZqHttpRequest::IMPL::deliver(const char* bytes, size_t n) {
    // Stays -1 when the server announces no length.
    curl_off_t announced = -1;
    curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An announced length over the limit ends the transfer at the first bytes; the running sum
    // covers answers with no announced length. With a limit of 100 and 90 received, a piece of 20
    // makes 110 and is refused whole.
    if ((announced >= 0 && static_cast<uint64_t>(announced) > maxAnswerBytes) ||
        received + n > maxAnswerBytes) {
        tooLarge = true;
        return false;
    }
    if (cancelled.load()) {
        return false;
    }
    received += n;
    if (file != nullptr) {
        if (!file->append(bytes, n)) {
            writeFailed = true;
            return false;
        }
    } else {
        // An announced length is reserved at the first bytes: the answer then lands in memory
        // taken once, not in a buffer grown, copied and zero-filled step by step.
        if (announced > 0 && data->length() == 0) {
            data->reserve(static_cast<uint64_t>(announced));
        }
        if (!data->append(bytes, n)) {
            // A buffer that cannot take the bytes is reported in the same way as an answer over
            // the limit.
            tooLarge = true;
            return false;
        }
    }
    if (progressCallback != nullptr) {
        uint64_t done = received;
        // UINT64_MAX tells the callback that the total is unknown.
        uint64_t expected = announced >= 0 ? static_cast<uint64_t>(announced) : UINT64_MAX;
        // For a request with a body the figures given are the bytes sent, out of the body's
        // length.
        if (sendsBody) {
            curl_off_t sent = 0;
            curl().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            done = static_cast<uint64_t>(sent);
            expected = sendTotal;
        }
        if (!progressCallback(done, expected, progressContext)) {
            stoppedByCallback = true;
            return false;
        }
    }
    return true;
}

CURLcode ZqHttpRequest::IMPL::run(ZqHttpMethod method, const void* body, uint64_t bodyLength) {
    std::string current = url;
    char errorBuffer[CURL_ERROR_SIZE];
    CURLcode result = CURLE_OK;
    bool secure = false;
    const std::string firstOrigin = originOf(url);
    // Every hop gets a new handle and a new header list. Redirects are followed here and not by
    // curl, so that each target passes refusalOf and its headers are chosen for the site it leads
    // to.
    for (int hop = 0;; ++hop) {
        const std::string refusal = refusalOf(current, secure);
        if (!refusal.empty()) {
            errorText = refusal;
            return CURLE_UNSUPPORTED_PROTOCOL;
        }
        // After a redirect the cookies are those of the URL reached, never the first host's,
        // and a credential meant for the first origin stays with it.
        const bool redirected = hop > 0;
        const bool foreign = redirected && originOf(current) != firstOrigin;
        HeaderList list;
        auto add = [&list](const std::string& line) {
            // The grown list contains the old nodes, so the old pointer must be released before
            // reset; otherwise reset would free nodes that are still in use. On null the old list
            // remains valid and stays owned.
            curl_slist* grown = curl().slist_append(list.get(), line.c_str());
            if (grown != nullptr) {
                list.release();
                list.reset(grown);
            }
        };
        for (const auto& field : headers) {
            const std::string name = lowered(field.first);
            // Content-Length is left out because the true length is added below; two differing
            // values would make the request ambiguous.
            if ((sendsBody && name == "content-length") || (redirected && name == "cookie") ||
                (foreign && name == "authorization")) {
                continue;
            }
            // curl reads "Name:" as "remove the field"; "Name;" sends it empty.
            add(field.second.empty() ? field.first + ";" : field.first + ": " + field.second);
        }
        if (redirected && handleCookies) {
            // Reads the store as it is now, so a cookie set since the request was built goes along
            // with a redirect.
            std::lock_guard<std::mutex> guard(shared().lock);
            const std::string line = cookieLineFor(current);
            if (!line.empty()) {
                add("Cookie: " + line);
            }
        }
        if (sendsBody) {
            add("Content-Length: " + std::to_string(bodyLength));
        }
        // A name without a value removes the field: curl would otherwise send "Expect:
        // 100-continue" with larger bodies and wait for the server's go-ahead.
        add("Expect:");

        easy = curl().easy_init();
        if (easy == nullptr) {
            errorText = "The transfer could not be set up.";
            return CURLE_OUT_OF_MEMORY;
        }
        // Emptied for each hop, so that a text found here later belongs to this one.
        errorBuffer[0] = '\0';
        curl().easy_setopt(easy, CURLOPT_URL, current.c_str());
        curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        // Keeps curl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &IMPL::onWrite);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host being asked.
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_blob blob{};
        if (!certificateAuthority.empty()) {
            blob.data = certificateAuthority.data();
            blob.len = certificateAuthority.size();
            // Curl keeps only the pointer, so certificateAuthority must not change while the
            // handle lives. When it is empty, curl's own default authorities apply.
            blob.flags = CURL_BLOB_NOCOPY;
            curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(requestSeconds));
        // Less than one byte per second for requestSeconds ends the transfer, so that setting
        // limits both connecting and silence. resourceSeconds limits one hop as a whole, not the
        // chain: with 60, a request redirected twice may take up to 180 seconds.
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(requestSeconds));
        curl().easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(resourceSeconds));
        if (sendsBody) {
            curl().easy_setopt(easy, CURLOPT_POST, 1L);
            // The body is not copied, so the caller's memory must stay valid until run returns.
            // For a null body the empty text matters: given null, curl would ask a read callback
            // for the data.
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(bodyLength));
            if (method == kZqHttpPut) {
                // Changes the verb only; the body still travels by curl's POST path.
                curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            }
        } else {
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }

        // The multi interface is used even for a single transfer because its poll can be woken
        // from another thread, which cancel needs.
        curl().multi_add_handle(multi, easy);
        int running = 1;
        result = CURLE_OK;
        bool done = false;
        while (!done) {
            if (cancelled.load()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl().multi_perform(multi, &running);
            int queued = 0;
            // A message is valid only until the handle is removed, so its result is copied out at
            // once.
            while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            // With nothing running and no message the loop would otherwise poll for ever.
            if (!done && running == 0) {
                done = true;
            }
            if (!done) {
                // Waits at most 1000 ms, and cancel ends the wait early. A wake-up that comes just
                // before the poll is not lost, because curl applies it to the next one.
                curl().multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        long status = 0;
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        // The address belongs to the easy handle and is gone after easy_cleanup, hence the copy.
        // The handle must also leave the multi handle before it is cleaned up.
        const std::string next = location != nullptr ? location : "";
        curl().multi_remove_handle(multi, easy);
        if (result != CURLE_OK && errorText.empty()) {
            errorText = errorBuffer[0] != '\0' ? errorBuffer : curl().easy_strerror(result);
        }
        curl().easy_cleanup(easy);
        easy = nullptr;

        // A 304 is an answer and not a redirect, and so is any other 3xx without a target.
        const bool redirect = result == CURLE_OK && status >= 300 && status < 400 &&
                              status != 304 && !next.empty();
        if (!redirect) {
            return result;
        }
        // The body of a redirect is not part of the answer, whether the redirect is followed or
        // refused.
        received = 0;
        if (data != nullptr) {
            data->setLength(0);
        }
        // With a limit of 5, hop 4 may still follow the fifth redirect, and a sixth at hop 5 is
        // refused.
        if (hop + 1 > kMaxRedirects) {
            errorText = "Too many redirects (more than " + std::to_string(kMaxRedirects) + ").";
            return CURLE_TOO_MANY_REDIRECTS;
        }
        // Begins the replacement again, so that bytes of the redirect's own body do not end up
        // before the answer.
        if (file != nullptr && file->begin(ZqString(fileTarget.c_str()), 0600) != 0) {
            writeFailed = true;
            errorText = kWriteFailedText;
            return CURLE_WRITE_ERROR;
        }
        // After a 303, or a 301 or 302 to a POST, the next hop is a GET without the body; a PUT
        // keeps its verb and body on 301 and 302. This has to come before the origin test below,
        // since a dropped body may lead to another site.
        if (status == 303 || ((status == 301 || status == 302) && method == kZqHttpPost)) {
            sendsBody = false;
            method = kZqHttpGet;
        }
        // A 307 or 308 would send the body again: a form with a password, say, goes to no
        // origin but the one it was meant for.
        if (sendsBody && originOf(next) != firstOrigin) {
            errorText = "A redirect to another site is refused for a request with a body.";
            return CURLE_UNSUPPORTED_PROTOCOL;
        }
        current = next;
    }
}

void ZqHttpRequest::setUserAgent(const ZqString& text) {
    std::lock_guard<std::mutex> guard(shared().lock);
    shared().userAgent = text.text();
}

ZqString ZqHttpRequest::userAgent() {
    std::lock_guard<std::mutex> guard(shared().lock);
    return ZqString(shared().userAgent.c_str());
}

void ZqHttpRequest::shutdown() {}

// False means a part was refused and the store is unchanged. A cookie with the same name, domain
// and path is overwritten where it stands, so its place in the header line stays the same.
bool ZqHttpRequest::setCookie(const char* name, const char* value, const char* domain,
                              const char* path) {
    Cookie cookie;
    if (!buildCookie(name, value, domain, path, cookie)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(shared().lock);
    auto& cookies = shared().cookies;
    for (auto& stored : cookies) {
        if (sameCookie(stored, cookie)) {
            stored = cookie;
            return true;
        }
    }
    cookies.push_back(cookie);
    return true;
}

// True means the arguments were acceptable, even when no such cookie was stored. The value must
// pass the checks but plays no part in the match.
bool ZqHttpRequest::deleteCookie(const char* name, const char* value, const char* domain,
                                 const char* path) {
    Cookie cookie;
    if (!buildCookie(name, value, domain, path, cookie)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(shared().lock);
    auto& cookies = shared().cookies;
    cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
                                 [&](const Cookie& stored) { return sameCookie(stored, cookie); }),
                  cookies.end());
    return true;
}

// An empty text brings back curl's default authorities for requests built afterwards.
void ZqHttpRequest::setCertificateAuthority(const std::string& pem) {
    std::lock_guard<std::mutex> guard(shared().lock);
    shared().certificateAuthority = pem;
}

// Does not report a failure to start: the reason waits in startProblem, and the transfer call
// gives it as its error.
ZqHttpRequest::ZqHttpRequest(const ZqString& url, bool handleCookies) : impl(new IMPL) {
    initialiseOnce();
    impl->url = url.text();
    impl->handleCookies = handleCookies;
    // Held to the end of the constructor, because the start failure, the cookies, the user agent
    // and the authority are all read below and cookieLineFor expects it.
    std::lock_guard<std::mutex> guard(shared().lock);
    if (!shared().startFailure.empty()) {
        impl->startProblem = shared().startFailure;
    } else {
        impl->multi = curl().multi_init();
        if (impl->multi == nullptr) {
            impl->startProblem = !loadedCurl().problem.empty()
                                     ? loadedCurl().problem
                                     : "The HTTP library cannot start a transfer (it may lack memory).";
        }
    }
    if (handleCookies) {
        const std::string line = cookieLineFor(impl->url);
        if (!line.empty()) {
            impl->headers.emplace_back("Cookie", line);
        }
    }
    // An empty user agent is still added, and run then sends the field with no value.
    impl->headers.emplace_back("User-Agent", shared().userAgent);
    impl->certificateAuthority = shared().certificateAuthority;
}

// run has removed its easy handle on every way out, so the multi handle is empty here. No cancel
// may still be running on another thread, as it uses the same handle.
ZqHttpRequest::~ZqHttpRequest() {
    if (impl->multi != nullptr) {
        curl().multi_cleanup(impl->multi);
    }
}

void ZqHttpRequest::setHeader(const ZqString& field, const ZqString& value) {
    impl->setField(field.text(), value.text());
}

// The names stay, so these fields are still sent, but empty.
void ZqHttpRequest::clearHeaderValues() {
    for (auto& field : impl->headers) {
        field.second.clear();
    }
}

void ZqHttpRequest::setTimeouts(uint32_t requestSeconds, uint32_t resourceSeconds) {
    impl->requestSeconds = requestSeconds;
    impl->resourceSeconds = resourceSeconds;
}

void ZqHttpRequest::setCachePolicy(uint32_t policy) { impl->cachePolicy = policy; }

// The context is passed back to the callback as it is and must stay valid throughout the transfer.
void ZqHttpRequest::setProgressCallback(ZqHttpProgressCallback callback, void* context) {
    impl->progressCallback = callback;
    impl->progressContext = context;
}

void ZqHttpRequest::setMaxAnswerBytes(uint64_t bytes) { impl->maxAnswerBytes = bytes; }

// True means that out holds bytes, not that all went well. A 404 with a page returns true, and so
// does a transfer that broke off after some bytes, with lastErrorText giving the reason. A
// complete but empty answer returns false with an empty error text.
bool ZqHttpRequest::perform(ZqHttpMethod method, const void* body, uint64_t bodyLength,
                            ZqBuffer& out) {
    out.setLength(0);
    IMPL& state = *impl;
    state.errorText.clear();
    if (state.used || state.cancelled.load()) {
        state.errorText = kCancelledText;
        state.ended = true;
        return false;
    }
    if (state.multi == nullptr) {
        // No transfer could be made: the reason, not a cancellation nobody asked for.
        state.errorText = state.startProblem;
        state.ended = true;
        return false;
    }
    state.used = true;
    // The answer goes straight into out, unless the body to send lies in out's own memory.
    const auto* bodyBytes = static_cast<const uint8_t*>(body);
    std::less<const uint8_t*> before;
    // Compares with the capacity and not the length, which has just become 0. std::less orders
    // unrelated pointers reliably, which a bare < does not. With out at 1000 and a capacity of 64,
    // a body at 1010 lies inside and one at 1064 does not.
    const bool bodyInOut = bodyBytes != nullptr && out.data() != nullptr &&
                           !before(bodyBytes, out.data()) &&
                           before(bodyBytes, out.data() + out.capacity());
    ZqBuffer separate;
    ZqBuffer& data = bodyInOut ? separate : out;
    state.data = &data;
    state.sendsBody = method == kZqHttpPost || method == kZqHttpPut;
    state.sendTotal = bodyLength;
    const CURLcode result = state.run(method, body, bodyLength);
    state.ended = true;
    state.data = nullptr;
    // Tested first because curl's result is only a write error here; the part already received is
    // dropped.
    if (state.tooLarge) {
        out.setLength(0);
        state.errorText = "The answer is larger than the maximum of " +
                          std::to_string(state.maxAnswerBytes) + " bytes.";
        return false;
    }
    // A transfer that completed before the cancellation was noticed keeps its result.
    if (result != CURLE_OK && (state.cancelled.load() || state.stoppedByCallback)) {
        state.errorText = kCancelledText;
    }
    if (data.length() == 0) {
        return false;
    }
    // Only now is the body no longer needed, so its memory can take the answer.
    if (bodyInOut) {
        out.setLength(0);
        out.append(separate.data(), separate.length());
    }
    return true;
}

// Returns 0 for a complete answer with at least one byte and a negative code otherwise. As in
// perform, the HTTP status is not looked at, so an error page is stored like any other answer.
int32_t ZqHttpRequest::downloadToFile(ZqHttpMethod method, const void* body,
                                      uint64_t bodyLength, const ZqString& path) {
    IMPL& state = *impl;
    state.errorText.clear();
    ZqFileReplacement file;
    // Comes before the checks on the request, so a target that cannot be opened is reported as
    // such even if the request was cancelled.
    if (file.begin(path, 0600) != 0) {
        state.errorText = kOpenFailedText;
        return kResultFileError;
    }
    if (state.used || state.cancelled.load()) {
        state.errorText = kCancelledText;
        state.ended = true;
        return kResultCancelled;
    }
    if (state.multi == nullptr) {
        state.errorText = state.startProblem;
        state.ended = true;
        return kResultTransferError;
    }
    state.used = true;
    state.file = &file;
    state.fileTarget = path.text();
    state.sendsBody = method == kZqHttpPost || method == kZqHttpPut;
    state.sendTotal = bodyLength;
    const CURLcode result = state.run(method, body, bodyLength);
    state.ended = true;
    state.file = nullptr;
    // Covers both a failed append and a file that could not be begun again after a redirect. This
    // and the returns for size and cancellation come before commit.
    if (state.writeFailed) {
        state.errorText = kWriteFailedText;
        return kResultFileError;
    }
    if (state.tooLarge) {
        state.errorText = "The answer is larger than the maximum of " +
                          std::to_string(state.maxAnswerBytes) + " bytes.";
        return kResultTransferError;
    }
    if (result != CURLE_OK && (state.cancelled.load() || state.stoppedByCallback)) {
        state.errorText = kCancelledText;
        return kResultCancelled;
    }
    const bool empty = state.received == 0;
    // A transfer that failed after some bytes leaves them in the file.
    if (result != CURLE_OK && empty) {
        return kResultTransferError;
    }
    if (file.commit() != 0) {
        state.errorText = kWriteFailedText;
        return kResultFileError;
    }
    // The bytes received are committed by now, but the code still tells the caller that the file
    // is incomplete.
    if (result != CURLE_OK) {
        return kResultTransferError;
    }
    return empty ? kResultFileError : 0;
}

// May be called from another thread while the transfer runs, or before it, in which case the
// transfer is refused. The flag is set before the wake-up so that the loop sees it when it wakes;
// the other way round it could poll again for up to a second.
void ZqHttpRequest::cancel() {
    if (impl->ended.load()) {
        return;
    }
    impl->cancelled.store(true);
    if (impl->multi != nullptr) {
        curl().multi_wakeup(impl->multi);
    }
}

// The text is not guarded by a lock, so read it on the thread that ran the transfer, after that
// call has returned.
ZqString ZqHttpRequest::lastErrorText() const { return ZqString(impl->errorText.c_str()); }

// An empty reason lets later requests start again; those already built keep the state they were
// given.
void ZqHttpRequest::setStartFailureForTesting(const std::string& reason) {
    std::lock_guard<std::mutex> guard(shared().lock);
    shared().startFailure = reason;
}
