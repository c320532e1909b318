#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cloudsim {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart form body.
struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and raw query, as sent
    HeaderFields headers;  // in the order the server library hands them over
    std::string body;    // empty for a multipart body, which the server library parses:
    std::vector<FormPart> parts;  // its parts, in name order
};

// What a route does besides answering with its status, fields and body.
enum class Fault {
    kNone,
    kEmptyBody,          // status 200, no body
    kHtmlError,          // status 500 with an HTML error page
    kNotJson,            // status 200 with text that is not JSON
    kCutShort,           // announces twice the body's length, sends the body, closes
    kChunked,            // sends the body in chunks, without announcing its length
    kDelay,              // answers after delay, or at once when the server stops
    kRedirect,           // status 302 to location (a path or a whole URL)
    kOversized,          // announces 1 TiB, sends the body, closes
};

struct Route {
    int status = 200;
    HeaderFields headers;
    std::string body;
    Fault fault = Fault::kNone;
    std::chrono::milliseconds delay{0};
    std::string location;
};

// TLS material made at run time and kept in memory: a test CA, a server certificate signed by
// it for IP 127.0.0.1 and DNS localhost, one signed by it for another name, and a self-signed
// one. PEM texts; made once per process.
struct TlsMaterial {
    std::string caCertificate;
    std::string serverKey;
    std::string serverCertificate;
    std::string otherNameCertificate;
    std::string selfSignedCertificate;

    static const TlsMaterial& instance();
};

// The simulated cloud service on loopback: listens on 127.0.0.1 on a port the kernel chooses,
// in a thread of its own, over plain HTTP or HTTPS, and stops with its owner. Every request is
// recorded; each path answers from its scripted route (404 when it has none).
class CloudSimServer {
public:
    enum class Scheme { kHttp, kHttps };
    enum class Certificate { kTrusted, kOtherName, kSelfSigned };

    explicit CloudSimServer(Scheme scheme = Scheme::kHttp,
                            Certificate certificate = Certificate::kTrusted);
    ~CloudSimServer();
    CloudSimServer(const CloudSimServer&) = delete;
    CloudSimServer& operator=(const CloudSimServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:port" or "https://127.0.0.1:port".
    std::string baseURL() const;
    std::string url(const std::string& path) const { return baseURL() + path; }

    void setRoute(const std::string& path, Route route);
    // Answers the requests that no scripted route takes: true with the answer filled in, or
    // false for a 404. Scripted routes go first, so a test can still play any fault.
    using Service = std::function<bool(const RecordedRequest& request, Route& answer)>;
    void setService(Service service);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // Delayed answers that are waiting go out now; later ones wait their delay again.
    void releaseDelayed();
    // Stops listening; later connections are refused. Delayed answers end at once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    Scheme scheme_;
};

// A plain peer on 127.0.0.1 that keeps the bytes of each request's head exactly as they
// arrived (request line and header fields up to the blank line) and then either closes the
// connection without a byte of answer or answers 200 with a two-byte body. With kAnswerOk it
// also reads the body that the head announces with "Content-Length" and keeps the whole
// message, head and body, byte for byte (the server above parses multipart bodies into parts).
class RawPeer {
public:
    enum class Mode { kCloseWithoutAnswer, kAnswerOk };

    explicit RawPeer(Mode mode = Mode::kCloseWithoutAnswer);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    std::string url(const std::string& path) const;
    uint16_t port() const { return port_; }
    std::vector<std::string> heads() const;
    // Head and body of each request answered in kAnswerOk mode.
    std::vector<std::string> messages() const;

private:
    Mode mode_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> heads_;
    std::vector<std::string> messages_;
};

}  // namespace cloudsim
