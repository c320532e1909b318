#include "CloudSimServer.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <stdexcept>

namespace cloudsim {
namespace {

// Lets a unique_ptr free the OpenSSL object, also when a later step throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("cloudsim: key generation failed");
    }
    return key;
}

// The value is in OpenSSL's configuration syntax. The certificate must already hold its public
// key, because the value "hash" is computed from it.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        throw std::runtime_error("cloudsim: certificate extension refused");
    }
    // -1 appends the extension. The certificate takes a copy, so the original is freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for name with the subject alternative names; signed by the issuer, or by its
// own key when issuer is null.
Cert makeCertificate(const char* name, const char* altNames, EVP_PKEY* key, X509* issuer,
                     EVP_PKEY* issuerKey, bool authority, long serial) {
    Cert cert(X509_new());
    // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago, so a clock slightly behind still accepts it, until seven days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, so its subject must be filled in
    // before this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        // A server certificate needs altNames to be non-null; an authority ignores it.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // The signature covers the content as it stands, so this comes after all fields and
    // extensions. Issuer and issuerKey must be given together or both be null, or the issuer name
    // would not match the signing key. A result of 0 means failure.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        throw std::runtime_error("cloudsim: signing failed");
    }
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* bytes = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &bytes);
    std::string text(bytes, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and keyFromPem can read it without a
    // password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio, &bytes);
    std::string text(bytes, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

Cert certFromPem(const std::string& pem) {
    // The BIO reads the string in place rather than copying it, so pem must outlive it. Text that
    // holds no certificate gives a null Cert.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

Key keyFromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

const char* kHtmlErrorPage =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1></body></html>";

}  // namespace

const TlsMaterial& TlsMaterial::instance() {
    // A local static is initialised once, even when several threads arrive together. All servers
    // of the process therefore share one authority, and a client set up with caCertificate can
    // talk to each of them.
    static const TlsMaterial material = [] {
        TlsMaterial made;
        Key caKey = makeKey();
        Cert ca = makeCertificate("cloudsim test CA", nullptr, caKey.get(), nullptr, nullptr,
                                  true, 1);
        Key serverKey = makeKey();
        Cert server = makeCertificate("127.0.0.1", "IP:127.0.0.1,DNS:localhost",
                                      serverKey.get(), ca.get(), caKey.get(), false, 2);
        Cert other = makeCertificate("service.invalid", "DNS:service.invalid",
                                     serverKey.get(), ca.get(), caKey.get(), false, 3);
        // The name fits here, but no authority vouches for it, so the chain check is what fails.
        Cert self = makeCertificate("127.0.0.1", "IP:127.0.0.1,DNS:localhost",
                                    serverKey.get(), nullptr, nullptr, false, 4);
        made.caCertificate = pemOf(ca.get());
        made.serverKey = pemOf(serverKey.get());
        made.serverCertificate = pemOf(server.get());
        made.otherNameCertificate = pemOf(other.get());
        made.selfSignedCertificate = pemOf(self.get());
        return made;
    }();
    return material;
}

// The lock guards stopping, releases, routes, log and service. The handler holds a plain pointer
// to this object, so it must live until the server thread has been joined.
struct CloudSimServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    // A count instead of a flag: a release frees the requests that arrived before it, while later
    // ones wait again.
    uint64_t releases = 0;
    std::map<std::string, Route> routes;
    std::vector<RecordedRequest> log;
    CloudSimServer::Service service;

    void handle(const httplib::Request& request, httplib::Response& response);
};

// Works on copies of the route and the service taken under the lock, so changing either affects
// only requests that arrive afterwards.
void CloudSimServer::Impl::handle(const httplib::Request& request,
                                  httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    for (const auto& field : request.headers) {
        // The server library adds fields of its own about the connection.
        if (field.first == "REMOTE_ADDR" || field.first == "REMOTE_PORT" ||
            field.first == "LOCAL_ADDR" || field.first == "LOCAL_PORT") {
            continue;
        }
        record.headers.emplace_back(field.first, field.second);
    }
    record.body = request.body;
    for (const auto& file : request.files) {
        record.parts.push_back(
            FormPart{file.second.name, file.second.filename, file.second.content_type,
                     file.second.content});
    }
    Route route;
    bool found = false;
    CloudSimServer::Service current;
    // A release counts for every request already recorded, even one whose handler has not yet
    // reached its delay when the release comes.
    uint64_t releasesAtArrival = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Logged before an answer is chosen, so requests that end in 404 are seen too, and a
        // delayed request is visible while it still waits.
        log.push_back(record);
        releasesAtArrival = releases;
        // The lookup uses the path without the query: "/a?x=1" finds the route set for "/a", while
        // the record keeps the whole target.
        const auto it = routes.find(request.path);
        if (it != routes.end()) {
            route = it->second;
            found = true;
        }
        current = service;
    }
    // Called with the lock released, so the service may itself call requests() or setRoute()
    // without a deadlock. It fills in the route, so its answers can carry faults as well.
    if (!found && current) {
        found = current(record, route);
    }
    if (!found) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    for (const auto& field : route.headers) {
        response.set_header(field.first.c_str(), field.second);
    }
    // Several of the faults below replace this status.
    response.status = route.status;
    switch (route.fault) {
    case Fault::kNone:
        response.set_content(route.body, "application/octet-stream");
        break;
    case Fault::kEmptyBody:
        response.status = 200;
        break;
    case Fault::kHtmlError:
        response.status = 500;
        response.set_content(kHtmlErrorPage, "text/html");
        break;
    case Fault::kNotJson:
        response.status = 200;
        response.set_content("this is not JSON <", "application/json");
        break;
    case Fault::kCutShort: {
        // The provider runs after this method has returned and the route is gone, so it captures
        // its own copy of the body.
        const std::string body = route.body;
        response.set_content_provider(
            body.size() * 2, "application/octet-stream",
            [body](size_t offset, size_t, httplib::DataSink& sink) {
                // A body of 10 bytes is announced as 20. The first call sends the 10; the next
                // comes with offset 10 and returns false, which makes the library end the
                // connection early.
                if (offset == 0) {
                    sink.write(body.data(), body.size());
                    return true;
                }
                return false;
            });
        break;
    }
    case Fault::kOversized: {
        const std::string body = route.body;
        // Announces 2^40 bytes, 1 TiB, and sends only the route's body before giving up. The shift
        // needs the 64-bit type, as it would overflow an int.
        response.set_content_provider(
            uint64_t{1} << 40, "application/octet-stream",
            [body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write(body.data(), body.size());
                    return true;
                }
                return false;
            });
        break;
    }
    case Fault::kChunked: {
        const std::string body = route.body;
        response.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                // Sends pieces of at most 1024 bytes without a total length: 2500 bytes go out as
                // 1024, 1024 and 452, then done() ends the stream.
                if (offset < body.size()) {
                    sink.write(body.data() + offset, std::min<size_t>(1024, body.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
        break;
    }
    case Fault::kDelay: {
        std::unique_lock<std::mutex> guard(lock);
        // The wait gives up the lock while it sleeps. It ends at the delay, at a release or at
        // stop(), and the body is sent in each case.
        stopped.wait_for(guard, route.delay, [this, releasesAtArrival] {
            return stopping || releases != releasesAtArrival;
        });
        response.set_content(route.body, "application/octet-stream");
        break;
    }
    case Fault::kRedirect:
        // A status outside 300 to 399 becomes 302: 307 stays, 200 does not.
        response.status = route.status >= 300 && route.status < 400 ? route.status : 302;
        response.set_header("Location", route.location);
        break;
    }
}

CloudSimServer::CloudSimServer(Scheme scheme, Certificate certificate)
    : impl_(new Impl), scheme_(scheme) {
    if (scheme == Scheme::kHttps) {
        const TlsMaterial& material = TlsMaterial::instance();
        const std::string& pem = certificate == Certificate::kTrusted
                                     ? material.serverCertificate
                                 : certificate == Certificate::kOtherName
                                     ? material.otherNameCertificate
                                     : material.selfSignedCertificate;
        Cert cert = certFromPem(pem);
        Key key = keyFromPem(material.serverKey);
        // The server's TLS context takes its own references, so cert and key may be freed at the
        // end of this block.
        impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    if (!impl_->server->is_valid()) {
        throw std::runtime_error("cloudsim: the server could not be set up");
    }
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
    impl_->server->Delete(".*", handler);
    impl_->server->set_keep_alive_max_count(100);
    // The library's five seconds for a read also bound the TLS handshake, which a loaded machine
    // running sanitized tests can take longer over; a client that gave itself a minute then saw
    // its connection dropped.
    impl_->server->set_read_timeout(60, 0);
    impl_->server->set_write_timeout(60, 0);
    impl_->server->set_tcp_nodelay(true);
    // The system picks the port. Binding before the thread starts makes the port known, and a
    // failure can still be thrown to the caller.
    const int bound = impl_->server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        throw std::runtime_error("cloudsim: no port on 127.0.0.1");
    }
    port_ = static_cast<uint16_t>(bound);
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // The library's stop() acts only on a running server, so returning earlier could leave a quick
    // stop() waiting on the join for good.
    while (!impl_->server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CloudSimServer::~CloudSimServer() { stop(); }

std::string CloudSimServer::baseURL() const {
    return std::string(scheme_ == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(port_);
}

void CloudSimServer::setRoute(const std::string& path, Route route) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Replaces an earlier route for the same path.
    impl_->routes[path] = std::move(route);
}

void CloudSimServer::setService(Service service) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // An empty Service switches the service off, and paths without a route get 404 again.
    impl_->service = std::move(service);
}

std::vector<RecordedRequest> CloudSimServer::requests() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->log;
}

void CloudSimServer::clearRequests() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->log.clear();
}

void CloudSimServer::releaseDelayed() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // Raised under the lock, so a handler between its check and its sleep cannot miss the
        // wake-up.
        ++impl_->releases;
    }
    impl_->stopped.notify_all();
}

// Delayed handlers are woken first, otherwise the join would last until their delays ran out. The
// server cannot be started again. A second call, such as the destructor's, finds no thread left to
// join.
void CloudSimServer::stop() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

}  // namespace cloudsim

namespace cloudsim {
namespace {

// The body length that a request head announces; 0 without "Content-Length".
size_t announcedLength(const std::string& head) {
    // Field names may come in any case, so the search runs on a lowered copy. Lowering keeps the
    // length, so positions also hold in the original.
    std::string lowered;
    for (char c : head) {
        lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The leading line break ties the match to the start of a line, so "X-Content-Length:" is not
    // taken.
    const size_t at = lowered.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // 17 skips the line break (2) and "content-length:" (15). strtoull passes over blanks and
    // stops at the line's end, so "Content-Length: 12" gives 12.
    return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

// Port 0 in the address lets the system choose one, and getsockname reads it back. A single thread
// then serves the connections one after another; others wait in the listen queue.
RawPeer::RawPeer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cloudsim: no raw peer on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            // The destructor's shutdown makes accept fail, which ends the thread.
            if (connection < 0) {
                return;
            }
            std::string head;
            char buffer[4096];
            // The head may arrive in several pieces. If the client closes or the read fails first,
            // the partial head is still recorded.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buffer, static_cast<size_t>(n));
            }
            const size_t end = head.find("\r\n\r\n");
            // The last read may have brought part of the body along. The message keeps it, while
            // the head is cut after its blank line.
            std::string message = head;
            if (end != std::string::npos) {
                head.resize(end + 4);
            }
            if (mode_ == Mode::kAnswerOk && end != std::string::npos) {
                // With a head of 100 bytes, an announced length of 50 and 120 bytes already read,
                // 30 more are awaited.
                const size_t wanted = head.size() + announcedLength(head);
                while (message.size() < wanted) {
                    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        break;
                    }
                    message.append(buffer, static_cast<size_t>(n));
                }
            }
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in heads() and messages().
                std::lock_guard<std::mutex> guard(lock_);
                heads_.push_back(head);
                if (mode_ == Mode::kAnswerOk) {
                    messages_.push_back(message);
                }
            }
            if (mode_ == Mode::kAnswerOk) {
                // The array's closing zero is not sent, hence the -1. MSG_NOSIGNAL keeps a client
                // that has already gone from ending the process with SIGPIPE. In other modes the
                // connection closes without an answer.
                static const char kAnswer[] =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                (void)::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    });
}

// Shutting the listener down wakes the blocked accept, and it is closed only after the join, so
// the thread never uses a descriptor number given out anew. The join also waits for a connection
// still being read.
RawPeer::~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
}

std::string RawPeer::url(const std::string& path) const {
    // The path must bring its own leading slash.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawPeer::heads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heads_;
}

// Stays empty unless the mode is kAnswerOk; in that mode entry i belongs to entry i of heads().
std::vector<std::string> RawPeer::messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

}  // namespace cloudsim
