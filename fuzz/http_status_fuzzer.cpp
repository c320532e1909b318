// The web transport's handling of HTTP status and "Location" (cloud/web/ZqHttpRequest.h): two
// loopback peers (two origins) answer each request with the status, "Location" and body the
// fuzzer gives for that hop, or with the fuzzer's raw bytes.
//
// Properties, against a model of the redirect rules: the peers see exactly the requests the model
// makes (a 3xx other than 304 with a "Location" is followed, up to 10 times; 303, and 301 or 302
// after a POST, go on as GET without the body; 307 and 308 keep the method and body, and a body
// never goes to another origin; a URL that is neither loopback http nor https is refused before
// any connection), each with the method, path and body the model gives, "Authorization" only to
// the first origin and the request's own "Cookie" only on the first hop; the answer is the body
// of the last answer the model takes, and nothing after a refused redirect or too many of them;
// perform is true exactly when that answer is not empty. With a raw answer the transfer only
// ends, within the hops allowed. A request given a limit on its answer refuses, with nothing
// handed out, the first answer whose body passes it, a redirect's included. A redirect off the
// first peer's address is refused before connecting, with the reason that plain http may not
// leave this machine, exactly when the host is not a loopback address (four decimal parts, the
// first 127 and the others below 256).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqHttpRequest.h"
#include "ZqString.h"

namespace {

struct Seen {
    int peer = 0;
    std::string method;
    std::string path;
    std::string body;
    bool authorization = false;
    bool cookie = false;
};

// What both peers share: the answers still to give, in order, and the requests seen.
struct Script {
    std::mutex lock;
    std::deque<std::string> answers;
    std::vector<Seen> seen;
};

Script& script() {
    static Script* const shared = new Script;
    return *shared;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class Peer {
public:
    explicit Peer(int number) : number_(number) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection >= 0) {
                answer(connection);
                ::close(connection);
            }
        }
    }

    void answer(int connection) {
        std::string request;
        char piece[4096];
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        for (;;) {
            const ssize_t count = ::recv(connection, piece, sizeof piece, 0);
            if (count <= 0) {
                return;
            }
            request.append(piece, static_cast<size_t>(count));
            if (headEnd == std::string::npos) {
                headEnd = request.find("\r\n\r\n");
                if (headEnd == std::string::npos) {
                    continue;
                }
                const std::string head = lowered(request.substr(0, headEnd));
                const size_t field = head.find("\r\ncontent-length:");
                wanted = headEnd + 4 +
                         (field == std::string::npos
                              ? 0
                              : std::strtoul(head.c_str() + field + 17, nullptr, 10));
            }
            if (request.size() >= wanted) {
                break;
            }
        }
        Seen seen;
        seen.peer = number_;
        const std::string head = request.substr(0, headEnd);
        const size_t space = head.find(' ');
        const size_t second = head.find(' ', space + 1);
        seen.method = head.substr(0, space);
        seen.path = head.substr(space + 1, second - space - 1);
        seen.body = request.substr(headEnd + 4);
        const std::string fields = lowered(head);
        seen.authorization = fields.find("\r\nauthorization:") != std::string::npos;
        seen.cookie = fields.find("\r\ncookie:") != std::string::npos;
        std::string reply;
        {
            std::lock_guard<std::mutex> guard(script().lock);
            script().seen.push_back(seen);
            if (!script().answers.empty()) {
                reply = std::move(script().answers.front());
                script().answers.pop_front();
            } else {
                reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nend";
            }
        }
        size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t count =
                ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += static_cast<size_t>(count);
        }
        ::shutdown(connection, SHUT_WR);
    }

    int number_;
    int listener_ = -1;
    uint16_t port_ = 0;
};

Peer& peer(int number) {
    static Peer* const first = new Peer(0);
    static Peer* const second = new Peer(1);
    return number == 0 ? *first : *second;
}

constexpr int kStatuses[] = {200, 201, 204, 300, 301, 302, 303, 304, 305, 307, 308, 399, 400, 404, 500};
// Hosts of a "Location" off the first peer's address, by the redirect's body length: whether
// each is a loopback address, where plain http may go (no peer listens at these).
constexpr struct {
    const char* host;
    bool loopback;
} kOtherHosts[] = {{"192.0.2.1", false},   {"127.256.0.1", false},    {"127.0.256.1", false},
                   {"127.0.0.256", false}, {"127.255.255.254", true}, {"128.0.0.1", false},
                   {"127.0.0.1.5", false}, {"126.255.255.255", false}};
constexpr size_t kOtherHostCount = sizeof kOtherHosts / sizeof kOtherHosts[0];
constexpr const char* kPlainRefused = "Plain http is refused";
constexpr uint32_t kMaxHops = 14;

bool bodyless(int status) { return status == 204 || status == 304; }

}  // namespace

// Input: the method (low six bits modulo 3: 0 GET, 1 POST, 2 PUT; bit 6: a limit on the answer's
// bytes follows the next byte) and the request body's length byte, then per hop a control byte
// (bit 7: raw bytes follow, with a 16-bit length; else the low four bits choose the status, or 15
// a status from the next byte, and bits 4 to 6 the "Location": none, a path on the same peer, the
// other peer, the first peer's origin, "ftp:", a host off the first peer's address (the table
// above, by the body's length), an empty field), and the body's length byte and bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    const uint8_t methodByte = reader.byte();
    const ZqHttpMethod method = (methodByte & 0x3F) % 3 == 1   ? kZqHttpPost
                                : (methodByte & 0x3F) % 3 == 2 ? kZqHttpPut
                                                               : kZqHttpGet;
    const std::string requestBody(reader.byte() % 32 + 1, 'p');
    const bool limited = (methodByte & 0x40) != 0;
    const uint64_t limit = limited ? reader.byte() : ZqHttpRequest::kDefaultMaxAnswerBytes;

    struct Hop {
        bool raw = false;
        std::string bytes;  // the whole answer as sent
        int status = 200;
        int location = 0;
        std::string body;
    };
    std::vector<Hop> hops;
    while (!reader.atEnd() && hops.size() < kMaxHops) {
        Hop hop;
        const uint8_t control = reader.byte();
        if ((control & 0x80) != 0) {
            hop.raw = true;
            const std::vector<uint8_t> bytes = reader.bytes(reader.u16());
            hop.bytes.assign(bytes.begin(), bytes.end());
        } else {
            const uint8_t choice = control & 0x0F;
            hop.status = choice < 15 ? kStatuses[choice] : 200 + reader.byte() * 399 / 255;
            hop.location = (control >> 4) & 7;
            const std::vector<uint8_t> body = reader.bytes(reader.byte());
            hop.body.assign(body.begin(), body.end());
            if (bodyless(hop.status)) {
                hop.body.clear();
            }
        }
        hops.push_back(std::move(hop));
    }
    const std::string first = peer(0).origin();
    const std::string second = peer(1).origin();
    for (size_t i = 0; i < hops.size(); ++i) {
        Hop& hop = hops[i];
        if (hop.raw) {
            continue;
        }
        std::string location;
        const std::string path = "/hop" + std::to_string(i + 1);
        switch (hop.location) {
            case 1: location = path; break;
            case 2: location = second + path; break;
            case 3: location = first + path; break;
            case 4: location = "ftp://127.0.0.1" + path; break;
            case 5:
                location = std::string("http://") +
                           kOtherHosts[hop.body.size() % kOtherHostCount].host +
                           first.substr(first.rfind(':')) + path;
                break;
            case 6: location = " "; break;
            default: break;
        }
        if (hop.location == 7) {
            hop.location = 0;
        }
        hop.bytes = "HTTP/1.1 " + std::to_string(hop.status) + " Fuzz\r\nConnection: close\r\n";
        if (!location.empty()) {
            hop.bytes += "Location: " + location + "\r\n";
        }
        hop.bytes += "Content-Length: " + std::to_string(hop.body.size()) + "\r\n\r\n" + hop.body;
    }
    {
        std::lock_guard<std::mutex> guard(script().lock);
        script().answers.clear();
        script().seen.clear();
        for (const Hop& hop : hops) {
            script().answers.push_back(hop.bytes);
        }
    }

    ZqHttpRequest request(ZqString((first + "/start").c_str()), false);
    request.setHeader("Authorization", "Bearer fuzz");
    request.setHeader("Cookie", "own=1");
    request.setTimeouts(5, 10);
    if (limited) {
        request.setMaxAnswerBytes(limit);
    }
    ZqBuffer out;
    const bool sendsBody = method != kZqHttpGet;
    const bool performed =
        request.perform(method, sendsBody ? requestBody.data() : nullptr,
                        sendsBody ? requestBody.size() : 0, out);
    const std::string answer(reinterpret_cast<const char*>(out.data()), out.length());
    const std::string errorText = request.lastErrorText().text();
    std::vector<Seen> seen;
    {
        std::lock_guard<std::mutex> guard(script().lock);
        seen = script().seen;
        script().answers.clear();
    }

    // The model's walk.
    bool modelled = true;
    bool body = sendsBody;
    std::string verb = method == kZqHttpPost ? "POST" : method == kZqHttpPut ? "PUT" : "GET";
    int at = 0;  // the peer of the current URL
    std::string path = "/start";
    std::string expected;
    bool plainRefused = false;
    size_t requests = 0;
    for (size_t hop = 0;; ++hop) {
        // The request of this hop.
        if (requests < seen.size()) {
            const Seen& s = seen[requests];
            const std::string what = "request " + std::to_string(requests);
            ZQ_FUZZ_CHECK(s.peer == at && s.path == path && s.method == verb,
                          what + ": " + s.method + " " + s.path + " at peer " +
                              std::to_string(s.peer) + " instead of " + verb + " " + path +
                              " at peer " + std::to_string(at));
            ZQ_FUZZ_CHECK(s.body == (body ? requestBody : std::string()),
                          what + ": a body of " + std::to_string(s.body.size()) + " bytes");
            ZQ_FUZZ_CHECK(s.authorization == (at == 0),
                          what + ": the credential went to another origin or was lost");
            ZQ_FUZZ_CHECK(s.cookie == (hop == 0), what + ": the first request's cookie moved on");
        }
        ++requests;
        if (hop >= hops.size()) {
            // The peers' own answer once the input's are spent, within the limit too.
            expected = limit >= 3 ? "end" : "";
            break;
        }
        const Hop& answerHop = hops[hop];
        if (answerHop.raw) {
            modelled = false;
            break;
        }
        const int status = answerHop.status;
        if (answerHop.body.size() > limit) {
            expected.clear();  // too large: nothing
            break;
        }
        const bool redirect = status >= 300 && status < 400 && status != 304 &&
                              answerHop.location >= 1 && answerHop.location <= 5;
        if (!redirect) {
            expected = answerHop.body;
            break;
        }
        if (hop + 1 > 10) {
            expected.clear();  // too many redirects: nothing
            break;
        }
        if (status == 303 || ((status == 301 || status == 302) && method == kZqHttpPost &&
                              verb == "POST")) {
            body = false;
            verb = "GET";
        }
        const int next = answerHop.location == 2 ? 1 : answerHop.location == 1 ? at : 0;
        if (body && next != 0) {
            expected.clear();  // a body to another site: refused
            break;
        }
        if (answerHop.location == 5) {
            // Off the first peer's address, another origin: a body is refused to go there;
            // without one, plain http is refused unless to a loopback address, where no peer
            // listens.
            expected.clear();
            plainRefused = !body && !kOtherHosts[answerHop.body.size() % kOtherHostCount].loopback;
            break;
        }
        if (answerHop.location >= 4) {
            expected.clear();  // refused before connecting
            break;
        }
        at = next;
        path = "/hop" + std::to_string(hop + 1);
    }
    if (modelled) {
        ZQ_FUZZ_CHECK(seen.size() == requests, "the peers saw " + std::to_string(seen.size()) +
                                                   " requests, the model " +
                                                   std::to_string(requests));
        ZQ_FUZZ_CHECK(answer == expected, "the answer is " + zqfuzz::hexPrefix(out.data(), out.length()) +
                                              " instead of " +
                                              zqfuzz::hexPrefix(reinterpret_cast<const uint8_t*>(
                                                                    expected.data()),
                                                                expected.size()));
        ZQ_FUZZ_CHECK((errorText.rfind(kPlainRefused, 0) == 0) == plainRefused,
                      "the request ended with \"" + errorText + "\"");
        ZQ_FUZZ_CHECK(performed == !expected.empty(), "perform gave " +
                                                          std::to_string(performed) +
                                                          " for an answer of " +
                                                          std::to_string(expected.size()) +
                                                          " bytes");
    } else {
        ZQ_FUZZ_CHECK(seen.size() <= 11, "more than 11 requests");
        ZQ_FUZZ_CHECK(performed == (out.length() != 0), "perform's result and its answer differ");
    }
    return 0;
}
