#pragma once

// The cloud service's stand-in for the cloud targets: one plain HTTP peer on 127.0.0.1 for the
// process, which answers every request with the body a target sets (or, while a target has set
// an answerer, with the body the answerer gives for the request's target), and the web client
// pointed at it. The targets that share a process (the corpus replay) share it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "UxWeb.h"

namespace zqfuzz {

// A plain HTTP peer on 127.0.0.1 that answers every request with the current body, in a thread
// of its own: enough of HTTP for the web client's transport, and nothing of the service.
// A request answerer, while set, sees each whole request (method, target and body) and gives
// its body, ahead of the target answerer and the set body.
class AnsweringServer {
public:
    AnsweringServer() {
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

    uint16_t port() const { return port_; }
    uint64_t answered() const { return answered_.load(); }
    // Waits (bounded) until more than `before` requests were answered.
    bool waitForAnswer(uint64_t before, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> guard(lock_);
        return counted_.wait_for(guard, bound, [&] { return answered_.load() > before; });
    }
    void setBody(std::string body) {
        std::lock_guard<std::mutex> guard(lock_);
        body_ = std::move(body);
    }
    // Answers each request with what the answerer gives for its target (the path with its
    // query, as the request line has it); an empty function goes back to the body.
    using Answerer = std::function<std::string(const std::string& target)>;
    void setAnswerer(Answerer answerer) {
        std::lock_guard<std::mutex> guard(lock_);
        answerer_ = std::move(answerer);
    }
    struct Request {
        std::string method;
        std::string target;  // the path with its query
        std::string body;
    };
    using RequestAnswerer = std::function<std::string(const Request& request)>;
    void setRequestAnswerer(RequestAnswerer answerer) {
        std::lock_guard<std::mutex> guard(lock_);
        requestAnswerer_ = std::move(answerer);
    }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            answer(connection);
            ::close(connection);
            std::lock_guard<std::mutex> guard(lock_);
            answered_.fetch_add(1);
            counted_.notify_all();
        }
    }

    // Reads the request head and its body (as Content-Length names it), then answers.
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
                std::string head = request.substr(0, headEnd);
                for (char& c : head) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                const size_t field = head.find("content-length:");
                wanted = headEnd + 4 +
                         (field == std::string::npos
                              ? 0
                              : std::strtoul(head.c_str() + field + 15, nullptr, 10));
            }
            if (request.size() >= wanted) {
                break;
            }
        }
        std::string body;
        Answerer answerer;
        RequestAnswerer requestAnswerer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            body = body_;
            answerer = answerer_;
            requestAnswerer = requestAnswerer_;
        }
        const size_t start = request.find(' ');
        const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        const std::string target =
            end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
        if (requestAnswerer) {
            body = requestAnswerer(Request{request.substr(0, std::min(start, request.size())),
                                           target, request.substr(headEnd + 4)});
        } else if (answerer) {
            body = answerer(target);
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t count =
                ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += static_cast<size_t>(count);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<uint64_t> answered_{0};
    std::mutex lock_;
    std::condition_variable counted_;
    std::string body_;
    Answerer answerer_;
    RequestAnswerer requestAnswerer_;
};

inline AnsweringServer& cloudPeer() {
    static AnsweringServer* const shared = [] {
        auto* made = new AnsweringServer;
        static UxWebTestEndpoint endpoint;
        endpoint.secure = false;
        endpoint.port = made->port();
        UxWeb::setTestEndpoint(&endpoint);
        UxWeb::setLogSink([](const std::string&) {});
        UxWeb::init("QorFuzz", "1.0.0", "0123456789abcdef0123456789abcdef", "127.0.0.1");
        return made;
    }();
    return *shared;
}

}  // namespace zqfuzz
