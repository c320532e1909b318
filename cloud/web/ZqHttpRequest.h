#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZqBuffer.h"
#include "ZqString.h"

// Request method: 1 POST, 2 PUT, any other value GET.
using ZqHttpMethod = uint32_t;
inline constexpr ZqHttpMethod kZqHttpGet = 0;
inline constexpr ZqHttpMethod kZqHttpPost = 1;
inline constexpr ZqHttpMethod kZqHttpPut = 2;

// Progress of a transfer: bytes done, bytes expected (UINT64_MAX when unknown) and the context
// given with the callback; false asks for the transfer to be cancelled.
using ZqHttpProgressCallback = bool (*)(uint64_t done, uint64_t expected, void* context);

// One blocking HTTP exchange into memory or into a file, carried by libcurl on the calling
// thread. A request object carries exactly one transfer; cancel may come from another thread.
// Requests share only the process-wide user agent, cookie store and certificate authority.
class ZqHttpRequest {
public:
    // Largest answer a transfer accepts unless setMaxAnswerBytes raises it.
    static constexpr uint64_t kDefaultMaxAnswerBytes = 16ull * 1024 * 1024;
    // Default request and resource time-outs, in seconds.
    static constexpr uint32_t kDefaultTimeoutSeconds = 60;
    // Longest chain of redirects followed.
    static constexpr int kMaxRedirects = 10;

    // The "User-Agent" of every request built afterwards.
    static void setUserAgent(const ZqString& text);
    static ZqString userAgent();
    // Nothing to release: the transport is initialised once per process and never torn down.
    static void shutdown();
    // Stores (or removes) a cookie in the process-wide store; a null path means "/". False,
    // with nothing changed, when the properties do not make a cookie: a null or empty name or
    // domain, a null value, a name with '=' or blanks, or control characters or ';' anywhere.
    static bool setCookie(const char* name, const char* value, const char* domain,
                          const char* path);
    static bool deleteCookie(const char* name, const char* value, const char* domain,
                             const char* path);
    // PEM certificates that replace the system's CA bundle for requests built afterwards;
    // empty restores the system bundle. Verification itself is never turned off.
    static void setCertificateAuthority(const std::string& pem);
    // Tests: requests built afterwards cannot start their transfer, as when the HTTP library
    // cannot be loaded, and fail with this reason; empty makes them use the library again.
    static void setStartFailureForTesting(const std::string& reason);

    ZqHttpRequest(const ZqString& url, bool handleCookies);
    virtual ~ZqHttpRequest();
    ZqHttpRequest(const ZqHttpRequest&) = delete;
    ZqHttpRequest& operator=(const ZqHttpRequest&) = delete;

    // Sets (replaces) one header field.
    void setHeader(const ZqString& field, const ZqString& value);
    // Every header field present keeps its name and gets an empty value.
    void clearHeaderValues();
    // requestSeconds bounds the connection and every pause; resourceSeconds the whole transfer.
    void setTimeouts(uint32_t requestSeconds, uint32_t resourceSeconds);
    // 0 the protocol's default, 1 reload ignoring cached data. No cache is kept, so both load
    // from the network.
    void setCachePolicy(uint32_t policy);
    void setProgressCallback(ZqHttpProgressCallback callback, void* context);
    void setMaxAnswerBytes(uint64_t bytes);

    // Runs the transfer into out (emptied first); true when at least one byte arrived. The
    // HTTP status is not examined.
    bool perform(ZqHttpMethod method, const void* body, uint64_t bodyLength, ZqBuffer& out);
    // Runs the transfer into the file at path, replacing it only when the answer is in;
    // 0, -406 (file error, or an empty answer), -6 (cancelled) or -12000 (transfer error, also
    // when the HTTP library cannot be loaded).
    int32_t downloadToFile(ZqHttpMethod method, const void* body, uint64_t bodyLength,
                           const ZqString& path);
    // Ends a running transfer; before one, the request can no longer transfer; after one,
    // nothing happens.
    void cancel();
    // The text of the last failure; empty when none.
    ZqString lastErrorText() const;

private:
    struct IMPL;
    std::unique_ptr<IMPL> impl;
};
