/*
 * Keeps the process-wide web client and the settings its URLs, cookies and requests are built
 * from. init and release count users under the class lock: the first init fills in the shared
 * instance, and the release that brings the count to 0 drops it. Setters and getters work on one
 * locked state, which getBaseURL snapshots before it composes an address for getWebPageURL and,
 * through that, openWebPage. Error results go both to the shared state and to a slot of the
 * calling thread, matched by a generation number. Requests are owned by their callers, while a
 * separately locked list lets them be cancelled together.
 */
#include "UxWeb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZqSystem.h"

namespace {

constexpr const char* kOSName = "OSX";
// An application "App" of version "2.1" on system version 14.5 gives "App/2.1 (OSX 14.5)" followed
// by the fixed tail.
constexpr const char* kUserAgentFormat = "%s/%s (%s %d.%d) Corvalt_WWW/0.1";
// Punctuation that escape leaves as it is, beside ASCII letters and digits; the lax set differs
// only by also keeping the comma and the dollar sign.
constexpr const char* kStrictSafe = "_-.*!'()";
constexpr const char* kLaxSafe = ",$_-.*!'()";

// The class lock: init, release and the creation of the instance run under it.
std::mutex& classLock() {
    // A function-local static is built on first use, so the lock is ready even when a static
    // initialiser of another source file calls in.
    static std::mutex lock;
    return lock;
}

// Written only under the class lock; it is atomic so that initCount can read it without that lock.
std::atomic<int32_t> gInitCount{0};
// Starts at 1 because a thread that has recorded nothing holds generation 0, which must match no
// instance.
std::atomic<uint64_t> gNextGeneration{1};

struct TestEndpointSlot {
    std::mutex lock;
    // Tells "no endpoint" from an endpoint whose fields hold their defaults (plain http, port 0).
    bool set = false;
    UxWebTestEndpoint endpoint;
};

TestEndpointSlot& testEndpoint() {
    static TestEndpointSlot slot;
    return slot;
}

struct LogSinkSlot {
    std::mutex lock;
    // Held by shared pointer so that emit can keep a sink alive while it runs, even if setLogSink
    // replaces it meanwhile.
    std::shared_ptr<UxWeb::LogSink> sink;
};

LogSinkSlot& logSink() {
    static LogSinkSlot slot;
    return slot;
}

bool isLoopbackHost(const char* host) {
    if (std::strcmp(host, "localhost") == 0 || std::strcmp(host, "::1") == 0 ||
        std::strcmp(host, "[::1]") == 0) {
        return true;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

// Length of the UTF-8 character announced by a lead byte; 0 for a byte that cannot begin one.
uint32_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC0) {
        // 0x80 to 0xBF are continuation bytes, which cannot lead a character.
        return 0;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    // The five- and six-byte forms of the older UTF-8 definition are accepted too; only 0xFE and
    // 0xFF remain without a length.
    if (lead < 0xFC) {
        return 5;
    }
    if (lead < 0xFE) {
        return 6;
    }
    return 0;
}

// The outcome of the last call of this thread, with the generation of the instance it ran on.
struct ThreadOutcome {
    uint64_t generation = 0;
    int32_t code = 0;
    ZqString text;
};

ThreadOutcome& threadOutcome() {
    thread_local ThreadOutcome outcome;
    return outcome;
}

}  // namespace

int32_t DecodeUTF8Character(const char* position, uint32_t* length) {
    if (position == nullptr) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(position);
    uint32_t count = sequenceLength(bytes[0]);
    // A sequence that the terminating NUL cuts short, or in which another byte than a
    // continuation byte follows the lead, cannot be decoded either: read as a character, its
    // bytes would give the code of other bytes (0x41 and 0xC1 both give 0x41 after a lead).
    for (uint32_t i = 1; i < count; ++i) {
        // The terminating NUL fails this test as well, so the loop stops there and reads nothing
        // beyond the end of the text.
        if ((bytes[i] & 0xC0) != 0x80) {
            count = 0;
            break;
        }
    }
    if (length != nullptr) {
        *length = count;
    }
    if (count == 0) {
        return 0;
    }
    static constexpr unsigned char kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    // The lead supplies the highest bits and each following byte six more. For C3 A9: 0xC3 & 0x1F
    // is 3, shifted by 6 gives 192; 0xA9 & 0x7F adds 41, so the result is 233. Six bytes fill at
    // most 31 bits, which still fits the signed result.
    uint32_t code = static_cast<uint32_t>(bytes[0] & kLeadMask[count]) << (6 * (count - 1));
    for (uint32_t i = 1; i < count; ++i) {
        // The loop above has established that the top two bits are 10, so bit 6 is clear and
        // masking with 0x7F leaves just the six payload bits.
        code += static_cast<uint32_t>(bytes[i] & 0x7F) << (6 * (count - 1 - i));
    }
    return static_cast<int32_t>(code);
}

UxWeb::UxWeb() : host_(kDefaultHost), generation_(gNextGeneration.fetch_add(1)) {}

UxWeb::~UxWeb() = default;

UxWeb::Ref& UxWeb::instanceSlot() {
    // getInstance, init and release touch this slot only while holding the class lock; the
    // accessor itself takes none.
    static Ref instance;
    return instance;
}

UxWeb::Ref UxWeb::getInstance() {
    std::lock_guard<std::mutex> guard(classLock());
    Ref& slot = instanceSlot();
    if (!slot) {
        // The constructor is private, so std::make_shared could not call it.
        slot.reset(new UxWeb);
    }
    return slot;
}

int32_t UxWeb::init(const ZqString& appName, const ZqString& appVersion, const ZqString& apiKey,
                    const ZqString& host) {
    std::lock_guard<std::mutex> guard(classLock());
    if (gInitCount.load() != 0) {
        // Later calls only add to the count; their arguments are ignored, and the configuration of
        // the first call stays until the count returns to 0.
        return gInitCount.fetch_add(1) + 1;
    }
    Ref& slot = instanceSlot();
    // getInstance may already have built an unconfigured instance; it is configured in place, so
    // references handed out earlier see the new settings.
    if (!slot) {
        slot.reset(new UxWeb);
    }
    UxWeb& web = *slot;
    uint32_t major = 0;
    uint32_t minor = 0;
    ZqSystem::getOSVersion(&major, &minor);
    ZqString agent;
    agent.format(kUserAgentFormat, appName.text(), appVersion.text(), kOSName,
                 static_cast<int>(major), static_cast<int>(minor));
    ZqHttpRequest::setUserAgent(agent);
    {
        // Locks nest in the order class lock, state lock, endpoint lock. Code that needs more than
        // one must keep this order or risk a deadlock.
        std::lock_guard<std::mutex> state(web.stateLock_);
        web.lastErrorCode_ = 0;
        web.lastErrorText_ = "";
        web.appName_ = appName;
        web.appVersion_ = appVersion;
        web.apiKey_ = apiKey;
        web.host_ = host.length() != 0 ? host : ZqString(kDefaultHost);
        web.osMajor_ = major;
        web.osMinor_ = minor;
        TestEndpointSlot& endpoint = testEndpoint();
        std::lock_guard<std::mutex> endpointGuard(endpoint.lock);
        // When this does not apply, the scheme and port are left untouched, so values given to
        // setSecure or setPort on this instance before init survive.
        if (endpoint.set && isLoopbackHost(web.host_.text())) {
            web.secure_ = endpoint.endpoint.secure;
            web.port_ = endpoint.endpoint.port;
            if (!endpoint.endpoint.certificateAuthority.empty()) {
                ZqHttpRequest::setCertificateAuthority(endpoint.endpoint.certificateAuthority);
            }
        }
    }
    // A new generation makes outcomes that threads recorded before this configuration stop
    // matching, so lastErrorCode falls back to the shared code, just cleared to 0.
    web.generation_.store(gNextGeneration.fetch_add(1));
    return gInitCount.fetch_add(1) + 1;
}

void UxWeb::release() {
    std::lock_guard<std::mutex> guard(classLock());
    // fetch_sub returns the old value, hence the extra subtraction: from 2 the new count is 1 and
    // the instance stays; from 1 it is 0 and teardown follows.
    if (gInitCount.fetch_sub(1) - 1 > 0) {
        return;
    }
    // A release without a matching init has brought the count to -1; back at 0, the next init
    // configures again instead of merely counting.
    gInitCount.store(0);
    ZqHttpRequest::shutdown();
    // Calls in flight keep their own reference; the instance goes when the last one returns.
    instanceSlot().reset();
}

int32_t UxWeb::initCount() { return gInitCount.load(); }

// Copies the endpoint, so the caller's object may go afterwards. A client that is already
// configured is not changed; the next configuring init reads the slot.
void UxWeb::setTestEndpoint(const UxWebTestEndpoint* endpoint) {
    TestEndpointSlot& slot = testEndpoint();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.set = endpoint != nullptr;
    slot.endpoint = endpoint != nullptr ? *endpoint : UxWebTestEndpoint{};
}

void UxWeb::setLogSink(LogSink sink) {
    LogSinkSlot& slot = logSink();
    std::lock_guard<std::mutex> guard(slot.lock);
    // An empty function is stored as null, which sends lines back to standard error.
    slot.sink = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void UxWeb::emit(const std::string& line) const {
    std::shared_ptr<LogSink> sink;
    {
        LogSinkSlot& slot = logSink();
        std::lock_guard<std::mutex> guard(slot.lock);
        // Only the pointer is copied under the lock and the sink runs outside it, so a sink may
        // itself call setLogSink without deadlocking. Two threads can therefore be inside the sink
        // at once, and a replaced sink may still finish a line.
        sink = slot.sink;
    }
    if (sink) {
        (*sink)(line);
    } else {
        // fputs adds no line break, so the line must bring its own.
        std::fputs(line.c_str(), stderr);
    }
}

void UxWeb::setSecure(bool secure) {
    std::lock_guard<std::mutex> guard(stateLock_);
    secure_ = secure;
}

void UxWeb::setPort(uint32_t port) {
    std::lock_guard<std::mutex> guard(stateLock_);
    port_ = port;
}

void UxWeb::setAPIVersion(uint32_t version) {
    std::lock_guard<std::mutex> guard(stateLock_);
    apiVersion_ = version;
}

void UxWeb::setToken(const ZqString& token) {
    // Rebuilt from its characters for the same reason as in recordOutcome, and before the lock is
    // taken to keep the locked section short.
    ZqString copy(token.text());
    std::lock_guard<std::mutex> guard(stateLock_);
    token_ = copy;
}

void UxWeb::setLogLevel(int32_t level) { logLevel_.store(level); }

ZqString UxWeb::token() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The returned copy is made before the guard is destroyed, so a concurrent setToken cannot
    // change the member halfway through; the other text getters rely on the same order.
    return token_;
}

ZqString UxWeb::host() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return host_;
}

ZqString UxWeb::appName() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return appName_;
}

ZqString UxWeb::appVersion() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return appVersion_;
}

bool UxWeb::secure() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return secure_;
}

uint32_t UxWeb::port() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return port_;
}

uint32_t UxWeb::apiVersion() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return apiVersion_;
}

int32_t UxWeb::logLevel() const { return logLevel_.load(); }

// Both numbers are read under one lock and so belong to the same init; before any init they are 0.
void UxWeb::getOSInfo(ZqString& name, uint32_t& major, uint32_t& minor) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    name = kOSName;
    major = osMajor_;
    minor = osMinor_;
}

int32_t UxWeb::lastErrorCode() const {
    const ThreadOutcome& own = threadOutcome();
    // The thread's own outcome wins, so a failure on another thread does not hide it. A thread
    // that recorded nothing on this generation gets the latest outcome of any thread.
    if (own.generation == generation_.load()) {
        return own.code;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    return lastErrorCode_;
}

ZqString UxWeb::lastErrorText() const {
    const ThreadOutcome& own = threadOutcome();
    if (own.generation == generation_.load()) {
        return own.text;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    return lastErrorText_;
}

void UxWeb::recordOutcome(int32_t code, const ZqString& text) {
    // A private copy: the shared members never share a block with a caller's string.
    ZqString copy(text.text());
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        lastErrorCode_ = code;
        lastErrorText_ = copy;
    }
    ThreadOutcome& own = threadOutcome();
    // Each thread has a single slot, so an outcome on a newer generation overwrites that of the
    // former one.
    own.generation = generation_.load();
    own.code = code;
    own.text = copy;
}

ZqString UxWeb::getBaseURL(bool withAPIPath, bool withTrailingSlash) const {
    bool secure;
    uint32_t port;
    uint32_t version;
    ZqString host;
    {
        // One locked snapshot keeps scheme, host, port and version consistent with each other
        // while the formatting runs unlocked.
        std::lock_guard<std::mutex> guard(stateLock_);
        secure = secure_;
        port = port_;
        version = apiVersion_;
        host = host_;
    }
    const char* scheme = secure ? "https" : "http";
    ZqString url;
    // Port 0 leaves the port out, so the scheme's default applies; 8443 would put ":8443" after
    // the host.
    if (port != 0) {
        url.format("%s://%s:%d", scheme, host.text(), static_cast<int>(port));
    } else {
        url.format("%s://%s", scheme, host.text());
    }
    if (withAPIPath) {
        ZqString path;
        path.format("/api/rest/v%d", static_cast<int>(version));
        url.append(path);
    }
    if (withTrailingSlash) {
        url.append("/");
    }
    return url;
}

ZqString UxWeb::escape(const ZqString& text, bool strict) {
    const char* safe = strict ? kStrictSafe : kLaxSafe;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.text());
    const uint32_t length = text.length();
    std::string out;
    // In the worst case each byte becomes three characters, a percent sign and two hex digits.
    out.reserve(length * 3);
    static const char kHex[] = "0123456789ABCDEF";
    auto escapeByte = [&out](unsigned char byte) {
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    };
    uint32_t offset = 0;
    while (offset < length) {
        const unsigned char lead = bytes[offset];
        uint32_t size = sequenceLength(lead);
        // A byte that cannot begin a character, and each byte of a character that the end of
        // the text cuts short, are escaped on their own.
        if (size == 0 || size > length - offset) {
            size = 1;
        }
        // The test for 0 is needed because strchr also finds the terminator of the safe set;
        // without it a NUL byte would be copied as it is instead of becoming %00.
        const bool plain = (lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') ||
                           (lead >= '0' && lead <= '9') ||
                           (lead != 0 && std::strchr(safe, lead) != nullptr);
        if (plain) {
            // The plain characters are ASCII, so size is 1 here and no following byte is skipped.
            out.push_back(static_cast<char>(lead));
        } else {
            // A space gives %20 and C3 A9 gives %C3%A9. Bytes after the lead are not checked: C3
            // 41 becomes %C3%41, which still unescapes to the same two bytes.
            for (uint32_t i = 0; i < size; ++i) {
                escapeByte(bytes[offset + i]);
            }
        }
        offset += size;
    }
    // NUL bytes were escaped above, so the C string carries the whole result.
    return ZqString(out.c_str());
}

bool UxWeb::openURL(const ZqString& url, bool alreadyEscaped, bool strict) {
    const ZqString target = alreadyEscaped ? url : escape(url, strict);
    return ZqSystem::openURL(target.text());
}

ZqString UxWeb::getWebPageURL(UxWebPageKind kind, int32_t appId, const ZqString& usersId) const {
    const char* name = nullptr;
    switch (kind) {
    case kUxWebPageForgot:
        name = "forgot";
        break;
    case kUxWebPageCreate:
        name = "create";
        break;
    case kUxWebPageSupport:
        name = "support";
        break;
    case kUxWebPageAccount:
        name = "account";
        break;
    default:
        // The empty text marks an unknown kind; openWebPage turns it into false without opening
        // anything.
        return ZqString("");
    }
    // The trailing slash is requested because "dispatch/" is appended directly, and the API path
    // is left out because these pages lie outside it.
    ZqString link = getBaseURL(false, true);
    link.append("dispatch/?page=");
    link.append(name);
    if (appId != 0) {
        ZqString part;
        part.format("&appid=%d", appId);
        link.append(part);
    }
    if (usersId.length() != 0) {
        link.append("&users_id=");
        link.append(usersId);
    }
    return link;
}

bool UxWeb::openWebPage(UxWebPageKind kind, int32_t appId, const ZqString& usersId) const {
    const ZqString link = getWebPageURL(kind, appId, usersId);
    if (link.length() == 0) {
        return false;
    }
    // Passed as already escaped: escape would also encode the colon, slashes, question mark and
    // ampersands that give the link its structure.
    return openURL(link, true, true);
}

bool UxWeb::setCookie(const ZqString& name, const ZqString& value, const ZqString& path) const {
    // The local copy keeps the text behind domain.text() alive during the call, whatever happens
    // to the member meanwhile.
    const ZqString domain = host();
    return ZqHttpRequest::setCookie(name.text(), value.text(), domain.text(), path.text());
}

bool UxWeb::deleteCookie(const ZqString& name, const ZqString& value,
                         const ZqString& path) const {
    const ZqString domain = host();
    return ZqHttpRequest::deleteCookie(name.text(), value.text(), domain.text(), path.text());
}

ZqHttpRequest* UxWeb::createRequest(const ZqString& url) {
    return createRequest(url, handleCookies_.load());
}

ZqHttpRequest* UxWeb::createRequest(const ZqString& url, bool cookies) {
    auto* request = new ZqHttpRequest(url, cookies);
    requestsLock_.lock();
    // The list only refers to the request; ownership stays with the caller, who must hand it to
    // destroyRequest.
    requests_.push_back(request);
    requestsLock_.unlock();
    return request;
}

void UxWeb::destroyRequest(ZqHttpRequest* request) {
    if (request == nullptr) {
        return;
    }
    requestsLock_.lock();
    const auto it = std::find(requests_.begin(), requests_.end(), request);
    if (it != requests_.end()) {
        requests_.erase(it);
    }
    requestsLock_.unlock();
    // Removed from the list first, so cancelAllRequests cannot reach a deleted request, and
    // deleted after unlocking, so the destructor does not run under the lock. A request that was
    // not listed is deleted too.
    delete request;
}

void UxWeb::cancelAllRequests() {
    requestsLock_.lock();
    for (ZqHttpRequest* request : requests_) {
        // Cancelling under the lock keeps destroyRequest on other threads from deleting a request
        // during the loop. Cancelled requests stay listed until their owners destroy them.
        request->cancel();
    }
    requestsLock_.unlock();
}

// Counts requests created and not yet destroyed, including those not started, finished or
// cancelled.
uint32_t UxWeb::requestsInFlight() const {
    requestsLock_.lock();
    const auto count = static_cast<uint32_t>(requests_.size());
    requestsLock_.unlock();
    return count;
}
