#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZqBuffer.h"
#include "ZqHttpRequest.h"
#include "ZqLock.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Page kinds of the service's web pages.
using UxWebPageKind = uint32_t;
inline constexpr UxWebPageKind kUxWebPageForgot = 1;
inline constexpr UxWebPageKind kUxWebPageCreate = 2;
inline constexpr UxWebPageKind kUxWebPageSupport = 3;
inline constexpr UxWebPageKind kUxWebPageAccount = 4;

// Client error codes of the web client (lastErrorCode).
namespace UxWebError {
inline constexpr int32_t kNoAppName = -2001;
inline constexpr int32_t kNoAppVersion = -2002;
inline constexpr int32_t kMalformedJSON = -2003;
inline constexpr int32_t kTransfer = -2004;
inline constexpr int32_t kOperationFailed = -2005;
inline constexpr int32_t kNoData = -2006;
inline constexpr int32_t kPasswordsDiffer = -2007;
inline constexpr int32_t kNoUserName = -2008;
inline constexpr int32_t kFormatNotSupported = -2009;
// A JSON answer without the service's "result" object (a proxy's or gateway's own body, whatever
// its HTTP status): the service's verdict on the request is not known.
inline constexpr int32_t kNoVerdict = -2010;
inline constexpr int32_t kServiceUnknown = -2100;
inline constexpr int32_t kNoSuchTone = -2114;
inline constexpr int32_t kUnknownWebError = -2116;
inline constexpr int32_t kSessionInvalid = -2117;
inline constexpr int32_t kSecondStepNeeded = -2119;
inline constexpr int32_t kLastServiceCode = -2122;
// Whether the code is the service's own answer refusing a request (its "code" mapped), as
// opposed to a request that reached no answer or an answer that could not be read. An ended
// session is no refusal of the request itself.
inline constexpr bool isServiceRefusal(int32_t code) {
    return code <= kServiceUnknown && code >= kLastServiceCode && code != kSessionInvalid;
}
}  // namespace UxWebError

// The body format of an upload: 0 a multipart form upload, 1 a JSON body.
using UxWebDataFormat = uint32_t;
inline constexpr UxWebDataFormat kUxWebDataMultipart = 0;
inline constexpr UxWebDataFormat kUxWebDataJSON = 1;

// The code point of the UTF-8 character at `position`, with its byte count written through
// `length` when it is not null. A byte that cannot begin a character, and a sequence cut short
// by the terminating NUL, give 0 with length 0; a null position gives 0 and leaves the length.
// Continuation bytes contribute their low seven bits, so a malformed sequence decodes to some
// value rather than failing; callers compare texts with it, they do not validate them.
int32_t DecodeUTF8Character(const char* position, uint32_t* length);

// A loopback endpoint that tests put in place of the scheme and port a configuring init would
// choose; set only by tests.
struct UxWebTestEndpoint {
    bool secure = false;
    uint32_t port = 0;
    std::string certificateAuthority;  // PEM; empty keeps the transport's authority
};

// The process-wide client of the maker's web service. getInstance hands out a counted
// reference that an operation keeps until it returns, so a release (which drops the
// process-wide reference) never frees an instance that a call on another thread still uses;
// the next getInstance then builds a fresh, unconfigured instance. init and release run wholly
// under the class lock. The token, the pending credentials, the configuration texts and the
// last error are guarded by one small lock and copied out on every read; each call's outcome
// is also kept for its calling thread, and lastErrorCode and lastErrorText read the calling
// thread's own outcome when it has one on this instance.
class UxWeb {
public:
    using Ref = std::shared_ptr<UxWeb>;

    // How a request form's transfer ended, for the operations that take the raw body.
    enum class Transfer {
        kBytes,        // at least one byte arrived
        kEmptyAnswer,  // the transfer succeeded without a byte
        kFailed,       // the transfer failed (connection, TLS, time-out, size limit...)
    };

    // The host used when init is given none: a reserved name that reaches nothing.
    static constexpr const char* kDefaultHost = "cloud.qordozore.invalid";
    // What the log prints in place of a secret value.
    static constexpr const char* kSecretMarker = "(hidden)";

    static Ref getInstance();
    // The first call (count 0) configures the instance; every call raises the count and
    // returns its new value.
    static int32_t init(const ZqString& appName, const ZqString& appVersion,
                        const ZqString& apiKey, const ZqString& host);
    // Drops one initialisation; at 0 or below the process-wide instance goes.
    static void release();
    static int32_t initCount();

    // Applied by every configuring init whose host is a loopback host; null clears it.
    static void setTestEndpoint(const UxWebTestEndpoint* endpoint);
    // Receives every log line; null restores standard error.
    using LogSink = std::function<void(const std::string& line)>;
    static void setLogSink(LogSink sink);

    UxWeb(const UxWeb&) = delete;
    UxWeb& operator=(const UxWeb&) = delete;
    ~UxWeb();

    void setSecure(bool secure);
    void setPort(uint32_t port);
    void setAPIVersion(uint32_t version);
    void setToken(const ZqString& token);
    // For tests only: the system never raises the level.
    void setLogLevel(int32_t level);

    ZqString token() const;
    ZqString host() const;
    ZqString appName() const;
    ZqString appVersion() const;
    bool secure() const;
    uint32_t port() const;
    uint32_t apiVersion() const;
    int32_t logLevel() const;
    bool handleCookies() const { return handleCookies_.load(); }
    // The operating system's name ("OSX", as the service knows it) and the version init read.
    void getOSInfo(ZqString& name, uint32_t& major, uint32_t& minor) const;

    int32_t lastErrorCode() const;
    ZqString lastErrorText() const;

    ZqString getBaseURL(bool withAPIPath, bool withTrailingSlash) const;
    static ZqString escape(const ZqString& text, bool strict);
    static bool openURL(const ZqString& url, bool alreadyEscaped, bool strict);
    ZqString getWebPageURL(UxWebPageKind kind, int32_t appId, const ZqString& usersId) const;
    bool openWebPage(UxWebPageKind kind, int32_t appId, const ZqString& usersId) const;
    bool setCookie(const ZqString& name, const ZqString& value, const ZqString& path) const;
    bool deleteCookie(const ZqString& name, const ZqString& value, const ZqString& path) const;

    // A new request for url with the client's cookie handling, recorded in the list of
    // requests in flight; the caller gives it back with destroyRequest.
    ZqHttpRequest* createRequest(const ZqString& url);
    // Drops the request from the list (when it is there) and deletes it; null does nothing.
    void destroyRequest(ZqHttpRequest* request);
    void cancelAllRequests();
    uint32_t requestsInFlight() const;

    // The API calls: common parameters, one request, the answer envelope.
    bool callGet(const ZqString& method, const ZqVariant& parameters, ZqVariant& out);
    bool callPost(const ZqString& method, const ZqVariant& parameters, ZqVariant& out);
    bool addCommonParams(const ZqString& method, ZqVariant& parameters);

    // The request forms beneath them.
    bool httpGet(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out,
                 bool withAPIPath);
    bool httpPost(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out);
    bool httpPostToneData(const ZqString& path, const ZqVariant& parameters,
                          const ZqBuffer& data, ZqBuffer& out);
    bool httpPostData(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& body,
                      ZqBuffer& out);
    bool httpGetToFile(const ZqString& path, const ZqVariant& parameters,
                       const ZqString& filePath, bool withAPIPath,
                       ZqHttpProgressCallback callback, void* context);
    bool httpGetURL(const ZqString& url, ZqBuffer& out);

    static ZqString buildQuery(const ZqVariant& parameters);
    bool parseAnswer(const ZqString& method, const ZqBuffer& data, ZqVariant& out);
    static int32_t mapServiceCode(int32_t serviceCode);
    void setLastError(const ZqString& method, int32_t code, const ZqString& text);
    void log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logLastError(const char* method);

    // Account operations.
    bool login(const ZqString& user, const ZqString& password, ZqVariant& data);
    bool login(const ZqString& user, const ZqString& password);
    bool loginWithTOTP(const ZqString& code, ZqVariant& data);
    bool ping(ZqString& text);
    bool ping();
    bool getUser(ZqVariant& data);
    bool createUser(const ZqString& user, const ZqString& email, const ZqString& password,
                    const ZqString& confirmation, bool optin);
    bool resetPassword(const ZqString& user, const ZqString& email);
    bool getMagicCookie(ZqString& cookie);
    ZqString getAccountPageURL();
    // The user name kept for the second login step; empty when there is none.
    ZqString pendingLoginUser() const;

    // Preset-sharing operations.
    bool rateTone(uint64_t toneId, int32_t rating, int32_t& newRating);
    bool unrateTone(uint64_t toneId, int32_t& newRating);
    bool shareTone(uint64_t toneId, ZqString& link);
    bool unshareTone(uint64_t toneId);
    bool getSongID(const ZqString& artist, const ZqString& title, uint64_t& songId);
    bool getSongIDFromSource(const ZqString& source, const ZqString& sourceId,
                             uint64_t& songId);
    bool getSong(uint64_t songId, ZqVariant& data);
    bool addFavorite(uint64_t toneId, uint64_t songId);
    bool removeFavorite(uint64_t toneId, uint64_t songId);
    bool getMyTones(const ZqVariant& parameters, ZqVariant& tones);
    // The same, telling whether the answer held a "tones" array (false for an answer without
    // one, whose list then comes back empty).
    bool getMyTones(const ZqVariant& parameters, ZqVariant& tones, bool& listed);
    bool getMyTones(ZqVariant& tones);
    bool getMyTones(int32_t revision, ZqVariant& tones);
    bool searchTones(const ZqVariant& parameters, ZqVariant& tones);
    // True only with a preset file in data: a body that is not one (a refusal envelope, an
    // error page, a cut transfer) fails, with the envelope's error when it is one.
    bool getToneData(uint64_t toneId, ZqBuffer& data);
    // Whether bytes are a preset file: JSON holding a "data" object. Every tone download is
    // judged by this one test before anything stores it.
    static bool isPresetFile(const ZqBuffer& data);
    bool uploadData(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& data,
                    UxWebDataFormat format, ZqVariant& out);
    bool uploadTone(const ZqBuffer& data, ZqVariant& out);
    bool publishTone(const ZqBuffer& data, ZqVariant& out);
    bool uploadToneRevision(const ZqBuffer& data, uint64_t toneId, ZqVariant& out);
    bool deleteTone(uint64_t toneId);
    uint64_t lastSearchedSongId() const { return lastSearchedSongId_.load(); }

    // Firmware, asset and report operations.
    // The largest firmware image held in memory or written to a file.
    static constexpr uint64_t kFirmwareImageMaxBytes = 256ull * 1024 * 1024;
    bool getReleaseList(uint32_t midiId, const ZqString& language, ZqVariant& releases);
    bool getReleaseListForProducts(uint32_t productsId, uint32_t midiId,
                                   const ZqString& buildString, const ZqString& language,
                                   ZqVariant& releases, uint32_t count);
    bool getReleaseListForProducts(uint32_t productsId, uint32_t midiId,
                                   const ZqString& language, ZqVariant& releases,
                                   uint32_t count);
    bool getFWUpdateImageForRelease(uint64_t releaseId, ZqBuffer& out);
    // The same with an answer limit of the caller's (at most the firmware bound): a body that
    // announces or brings more fails the transfer.
    bool getFWUpdateImageForRelease(uint64_t releaseId, ZqBuffer& out, uint64_t maxBytes);
    bool getFWUpdateImageForReleaseToFile(uint64_t releaseId, const ZqString& filePath,
                                          ZqHttpProgressCallback callback, void* context);
    bool getFWUpdateStepsDataForRelease(uint64_t releaseId, uint32_t midiId,
                                        const ZqString& language, ZqVariant& steps);
    bool getStandardEula(ZqString& text);
    bool getAssetData(const ZqString& refKey, ZqVariant& data);
    bool getAsset(const ZqString& url, ZqBuffer& out);
    bool sendTorvinRequest(uint32_t torvinVersion, const ZqString& first, const ZqString& second,
                           const ZqVariant& body, ZqVariant& data);
    ZqString getTorvinBasePath() const;
    bool logStats(const ZqString& ssid, const ZqString& said, const ZqString& v);
    bool sendUpdaterComplete(const ZqVariant& parameters);

    // The unsigned reading of an answer member (song ids, tone ids): signed integers when not
    // negative, unsigned integers and bools as they are, a text only when it is decimal digits
    // to its end and fits 64 bits; everything else 0.
    static uint64_t readUnsigned(const ZqVariant& value);

    // The multipart boundary of httpPostToneData.
    static constexpr const char* kMultipartBoundary = "0xYmVnIkDsJtGdO";

private:
    friend struct UxWebTestPeer;

    // What one request form needs beyond its URL and body.
    struct RequestOptions {
        int cookies = -1;               // -1 the client's flag, else 0 or 1 for this request
        uint64_t maxAnswerBytes = 0;    // 0 the transport's limit
        bool timeoutsForUpload = false; // request 30 s, resource 60 s, reload
    };

    UxWeb();
    static Ref& instanceSlot();

    ZqHttpRequest* createRequest(const ZqString& url, bool cookies);
    // Runs one request to its end and records its outcome under method.
    Transfer run(const ZqString& method, const ZqString& url, ZqHttpMethod httpMethod,
                 const ZqString& contentType, const void* body, uint64_t bodyLength,
                 ZqBuffer& out, const RequestOptions& options);
    ZqString urlFor(const ZqString& path, const ZqVariant& parameters, bool withAPIPath,
                    bool withQuery) const;

    Transfer get(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out,
                 bool withAPIPath, const RequestOptions& options);
    Transfer postForm(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out);
    Transfer postMultipart(const ZqString& path, const ZqVariant& parameters,
                           const ZqBuffer& data, ZqBuffer& out);
    Transfer postJSON(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& body,
                      ZqBuffer& out, const RequestOptions& options);
    Transfer getURL(const ZqString& url, ZqBuffer& out);
    int32_t getToFile(const ZqString& path, const ZqVariant& parameters, const ZqString& filePath,
                      bool withAPIPath, ZqHttpProgressCallback callback, void* context,
                      const RequestOptions& options);
    bool releaseList(const ZqVariant& parameters, uint32_t product, ZqVariant& releases);
    ZqVariant imageParameters(uint64_t releaseId) const;

    bool upload(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& data,
                UxWebDataFormat format, ZqVariant& out, const RequestOptions& options);
    bool toneList(const ZqVariant& parameters, ZqVariant& tones, bool search, bool* listed);

    void recordOutcome(int32_t code, const ZqString& text);
    void emit(const std::string& line) const;

    mutable std::mutex stateLock_;
    uint32_t apiVersion_ = 1;
    ZqString token_;
    bool secure_ = true;
    ZqString host_;
    uint32_t port_ = 0;
    int32_t lastErrorCode_ = 0;
    ZqString lastErrorText_;
    std::atomic<int32_t> logLevel_{0};
    ZqString appName_;
    ZqString appVersion_;
    std::atomic<uint64_t> lastSearchedSongId_{0};
    ZqString pendingLoginUser_;
    ZqString pendingLoginPassword_;
    ZqString apiKey_;
    std::atomic<bool> handleCookies_{false};
    uint32_t osMajor_ = 0;
    uint32_t osMinor_ = 0;
    // Tells this instance's per-thread outcomes from those of an earlier configuration.
    std::atomic<uint64_t> generation_;

    mutable ZqLock requestsLock_;
    std::vector<ZqHttpRequest*> requests_;
};
