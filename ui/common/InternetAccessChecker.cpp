/*
 * Judges internet access from the kernel's route tables and publishes the result through the
 * parameter registry. The probe looks for a usable default route, IPv4 first and IPv6 if that
 * finds none. The checker runs the probe once while it is being built and then on every timer
 * tick, keeping the latest answer for direct queries. A found route says nothing about whether a
 * remote host answers.
 */
#include "InternetAccessChecker.h"

#include <fstream>
#include <sstream>

#include "ParamValueServer.h"
#include "Timer.h"

namespace {

constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// The route must be up and must not be a reject entry, which exists to refuse traffic; loopback
// leads nowhere outside.
bool usable(const std::string& interface, unsigned long flags) {
    return interface != "lo" && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

bool ipv4DefaultRoute(const std::string& path) {
    std::ifstream table(path);
    std::string line;
    if (!table || !std::getline(table, line)) return false;  // the header line
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        // A default route has both destination and mask zero. With flags 0003, read as
        // hexadecimal, the up bit is set and the reject bit clear, so such a line on eth0 counts.
        if (destination != "00000000" || mask != "00000000") continue;
        if (usable(interface, std::stoul(flags, nullptr, 16))) return true;
    }
    return false;
}

bool ipv6DefaultRoute(const std::string& path) {
    std::ifstream table(path);
    std::string line;
    // This table has no header, so the first line is already a route.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags,
            interface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCount >>
              use >> flags >> interface))
            continue;
        if (destination != std::string(32, '0') || prefix != "00") continue;
        // Makes stoul unable to throw: the characters are all hexadecimal digits, and eight of
        // them fill 32 bits at most. A malformed line is skipped and the search goes on.
        if (flags.size() > 8 || flags.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        if (usable(interface, std::stoul(flags, nullptr, 16))) return true;
    }
    return false;
}

}  // namespace

RouteTableProbe::RouteTableProbe(std::string ipv4Table, std::string ipv6Table)
    : ipv4Table_(std::move(ipv4Table)), ipv6Table_(std::move(ipv6Table)) {}

bool RouteTableProbe::internetReachable() {
    try {
        return ipv4DefaultRoute(ipv4Table_) || ipv6DefaultRoute(ipv6Table_);
    } catch (const std::exception&) {
        // A flags field that is no number.
        return false;
    }
}

InternetAccessChecker::InternetAccessChecker()
    : InternetAccessChecker(std::make_shared<RouteTableProbe>()) {}

InternetAccessChecker::InternetAccessChecker(std::shared_ptr<ReachabilityProbe> probe)
    : probe_(std::move(probe)) {
    // Has to run before isInitialized_ is set, since that flag is what lets checkInternetAccess
    // publish.
    checkInternetAccess();
    isInitialized_ = true;
    timer_ = kit::Timer::scheduledTimer(5.0, true, [this](kit::Timer&) { checkInternetAccess(); });
}

InternetAccessChecker::~InternetAccessChecker() {
    // The timer's callback holds a bare this, so it must be stopped before the object is gone.
    if (timer_) timer_->invalidate();
}

void InternetAccessChecker::checkInternetAccess() {
    // Without a probe the answer is no access.
    internetAccessAvailable_ = probe_ && probe_->internetReachable();
    if (!isInitialized_) return;
    ParamValueServer::sharedInstance()->dispatchParamValue(
        "appSideExclusive", "internetAccessAvailable", BoolParamValue{internetAccessAvailable_}, false);
}
