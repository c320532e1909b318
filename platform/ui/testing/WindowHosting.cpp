/*
 * Gives tests the Qt window hosts and desktop input through kit and standard types. The functions
 * forward to the backend, and all but closeWindowHosts call prepareRendering first, since widgets
 * and the clipboard need a QApplication.
 */
#include "WindowHosting.h"

#include "DesktopInput.h"
#include "Screenshot.h"
#include "WindowHost.h"

namespace kit {

std::optional<HostedPlace> syncWindowHosts(Window& window) {
    prepareRendering();
    // Must come before the lookup, as syncing can create or move the host whose place is read
    // below.
    qt::WindowHost::syncAllAndDeliver();
    const qt::WindowHost* host = qt::WindowHost::hostOf(window);
    // A host that exists but is hidden is reported like a missing one.
    if (host == nullptr || !host->isVisible()) return std::nullopt;
    return HostedPlace{host->contentOnScreen(), host->frameOnScreen()};
}

void closeWindowHosts() {
    qt::WindowHost::closeAll();
}

bool chooseFromMenuBar(Window& window, const std::string& menu, const std::string& item, bool byKeys) {
    prepareRendering();
    return qt::desktop_input::chooseFromMenuBar(window, menu, item, byKeys);
}

bool dismissMenuFromMenuBar(Window& window, const std::string& menu) {
    prepareRendering();
    return qt::desktop_input::dismissMenuFromMenuBar(window, menu);
}

void pressKeysInHost(Window& window, const std::string& keys) {
    prepareRendering();
    qt::desktop_input::pressKeys(window, keys);
}

std::optional<std::string> desktopClipboardText() {
    prepareRendering();
    return qt::desktop_input::clipboardText();
}

void setDesktopClipboardText(const std::string& text) {
    prepareRendering();
    qt::desktop_input::setClipboardText(text);
}

}  // namespace kit
