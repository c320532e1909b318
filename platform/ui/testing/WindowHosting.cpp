#include "WindowHosting.h"

#include "Screenshot.h"
#include "WindowHost.h"

namespace kit {

std::optional<HostedPlace> syncWindowHosts(Window& window) {
    prepareRendering();
    qt::WindowHost::syncAllAndDeliver();
    const qt::WindowHost* host = qt::WindowHost::hostOf(window);
    if (host == nullptr || !host->isVisible()) return std::nullopt;
    return HostedPlace{host->contentOnScreen(), host->frameOnScreen()};
}

void closeWindowHosts() {
    qt::WindowHost::closeAll();
}

}  // namespace kit
