#include "QtBackend.h"

#include <clocale>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QScreen>

#include "Alert.h"
#include "Cursor.h"
#include "EventLoop.h"
#include "HeldKeyGuard.h"
#include "Kit.h"
#include "MainLoopBridge.h"
#include "Menu.h"
#include "Panel.h"
#include "Popover.h"
#include "QtAlertPresenter.h"
#include "QtCursorService.h"
#include "QtMenuPresenter.h"
#include "QtPanelPresenter.h"
#include "QtPopoverPresenter.h"
#include "QtTextMeasurer.h"
#include "QtWebBackend.h"
#include "Screen.h"
#include "TextMeasurer.h"
#include "WebView.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// The application lives until the process ends: Qt's own globals outlive main(), and tearing it
// down from a static destructor would race them.
QApplication* theApplication = nullptr;

void resetNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

// Every road to the application passes here: the locale is reset, and the held-key rule stands
// over all its windows, whoever made it.
QApplication& makeApplication(int& argc, char** argv) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        resetNumericLocale();
        HeldKeyGuard::install(*existing);
        return *existing;
    }
    theApplication = new QApplication(argc, argv);
    resetNumericLocale();
    HeldKeyGuard::install(*theApplication);
    return *theApplication;
}

}  // namespace

void install(int& argc, char** argv, const InstallOptions& options) {
    QApplication& app = makeApplication(argc, argv);
    if (!options.applicationName.empty()) {
        QApplication::setApplicationName(QString::fromStdString(options.applicationName));
        QApplication::setApplicationDisplayName(QString::fromStdString(options.applicationName));
    }
    if (!options.desktopFileName.empty()) {
        QGuiApplication::setDesktopFileName(QString::fromStdString(options.desktopFileName));
    }
    QIcon icon;
    for (const std::string& file : options.iconFiles) {
        if (QFileInfo::exists(QString::fromStdString(file))) icon.addFile(QString::fromStdString(file));
    }
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    // The kit decides when the application ends (its delegate), not the last window closing.
    app.setQuitOnLastWindowClosed(false);
    TextMeasurer::setShared(std::make_shared<QtTextMeasurer>());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        Screen::setMainFrame({0, 0, static_cast<double>(geometry.width()), static_cast<double>(geometry.height())});
        // The desktop's panels and docks are left out; turned bottom-up like every screen rect.
        const QRect available = screen->availableGeometry().translated(-geometry.topLeft());
        Screen::setMainVisibleFrame({static_cast<double>(available.x()),
                                     static_cast<double>(geometry.height() - available.y() - available.height()),
                                     static_cast<double>(available.width()), static_cast<double>(available.height())});
    }
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    MenuPresenter::setShared(std::make_shared<QtMenuPresenter>());
    PopoverPresenter::setShared(std::make_shared<QtPopoverPresenter>());
    WebBackend::setShared(std::make_shared<QtWebBackend>());
    Cursor::setService(std::make_shared<QtCursorService>());
    EventLoop::setShared(std::make_shared<MainLoopBridge>(mainQueue()));
}

bool installOnDisplay(int& argc, char** argv, const InstallOptions& options, std::string& reason) {
    if (QCoreApplication::instance() == nullptr) {
        const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
        const bool forcedOffscreen = forced.split(';').contains("offscreen");
        if (!forcedOffscreen) {
            // The platforms Qt tries when none is forced (Wayland first in a Wayland session),
            // then offscreen, which always starts: Qt ends the process when none of its list does.
            const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
            const QByteArray wanted = !forced.isEmpty() ? forced : wayland ? QByteArray("wayland;xcb") : QByteArray("xcb");
            qputenv("QT_QPA_PLATFORM", wanted + ";offscreen");
            // Qt's own lines on a platform that did not start would only puzzle: the answer says it.
            QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.*=false"));
            makeApplication(argc, argv);
            QLoggingCategory::setFilterRules(QString());
            // Programs the application starts see the environment it was given.
            if (forced.isEmpty()) {
                qunsetenv("QT_QPA_PLATFORM");
            } else {
                qputenv("QT_QPA_PLATFORM", forced);
            }
            if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
                const QByteArray display = qgetenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
                reason = "no display can be reached (" +
                         std::string(display.isEmpty() ? "none is named"
                                                       : (wayland ? "WAYLAND_DISPLAY=" : "DISPLAY=") + display.toStdString()) +
                         ")";
                return false;
            }
        }
    }
    install(argc, argv, options);
    return true;
}

void uninstall() {
    EventLoop::setShared(nullptr);
    Cursor::setService(nullptr);
    WebBackend::setShared(nullptr);
    PopoverPresenter::setShared(nullptr);
    MenuPresenter::setShared(nullptr);
    PanelPresenter::setShared(nullptr);
    AlertPresenter::setShared(nullptr);
    WindowHost::closeAll();
}

void bringToFront(Window& window) {
    // A window the kit has just ordered front gets its host here.
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(window);
    if (host == nullptr) return;
    if (host->isMinimized()) host->setWindowState((host->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    host->show();
    host->raise();
    host->activateWindow();
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "kit";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((platform == nullptr || *platform == '\0') && (display == nullptr || *display == '\0') &&
            (wayland == nullptr || *wayland == '\0')) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    return makeApplication(argc, argv);
}

void setFontFamily(const char* family) {
    QFont font(QString::fromUtf8(family));
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

}  // namespace kit::qt
