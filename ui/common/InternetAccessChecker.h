#pragma once

#include <memory>
#include <string>

namespace kit {
class Timer;
}

// Tells whether the machine has a way out to the internet, without sending a packet.
class ReachabilityProbe {
public:
    virtual ~ReachabilityProbe() = default;
    virtual bool internetReachable() = 0;
};

// The Linux probe: a default route that is up on an interface other than loopback, IPv4 in the
// route table or IPv6 in its own. A table that cannot be read counts as no route.
class RouteTableProbe : public ReachabilityProbe {
public:
    RouteTableProbe(std::string ipv4Table = "/proc/net/route",
                    std::string ipv6Table = "/proc/net/ipv6_route");
    bool internetReachable() override;

private:
    std::string ipv4Table_;
    std::string ipv6Table_;
};

// Polls the reachability every 5 s on the main queue's timer and, from the first tick on,
// hands the answer to every container registered for ("appSideExclusive",
// "internetAccessAvailable") on each tick, changed or not. The check made at creation is not
// published. Main thread.
class InternetAccessChecker {
public:
    InternetAccessChecker();
    explicit InternetAccessChecker(std::shared_ptr<ReachabilityProbe> probe);
    ~InternetAccessChecker();
    InternetAccessChecker(const InternetAccessChecker&) = delete;
    InternetAccessChecker& operator=(const InternetAccessChecker&) = delete;

    void checkInternetAccess();
    bool internetAccessAvailable() const { return internetAccessAvailable_; }
    bool isInitialized() const { return isInitialized_; }

private:
    std::shared_ptr<ReachabilityProbe> probe_;
    bool internetAccessAvailable_ = false;
    bool isInitialized_ = false;
    std::shared_ptr<kit::Timer> timer_;
};
