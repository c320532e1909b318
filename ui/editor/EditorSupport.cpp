/*
 * Prints report lines and reads the last connected device ID through whatever get delegate the
 * shared parameter registry has at that moment.
 */
#include "EditorSupport.h"

#include <cstdio>

#include "ParamValueServer.h"

namespace editorsupport {

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int64_t lastConnectedDeviceIDFromEngine() {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    if (!getter) return -1;
    return getter->getIntegerValueForGroupID("systemState", "lastConnectedDeviceID").value_or(0);
}

}  // namespace editorsupport
