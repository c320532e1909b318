#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace zqtest {

// Lowers the file-size limit of this process for the object's lifetime, so that a write that
// passes the limit fails half-way (SIGXFSZ is ignored meanwhile); puts back the limit and the
// signal handler it found. Nothing may capture standard output meanwhile: it would be cut too.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(uint64_t bytes) {
        lowered_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        if (lowered_) {
            rlimit small = old_;
            small.rlim_cur = bytes;
            lowered_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
    }
    ~ScopedFileSizeLimit() {
        if (lowered_) {
            ::setrlimit(RLIMIT_FSIZE, &old_);
        }
        std::signal(SIGXFSZ, handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool lowered() const { return lowered_; }

private:
    rlimit old_{};
    void (*handler_)(int) = SIG_DFL;
    bool lowered_ = false;
};

}  // namespace zqtest
