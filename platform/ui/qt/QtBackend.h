#pragma once

#include <string>
#include <vector>

class QApplication;
namespace kit {
class Window;
}

// The composition of the Qt backend. Main thread.
namespace kit::qt {

// What the desktop learns of the application. Empty fields leave Qt's own.
struct InstallOptions {
    // The name the desktop shows (task switcher, window titles' application part).
    std::string applicationName;
    // The desktop entry's base name ("qordozore" for qordozore.desktop): the desktop matches the
    // windows to the entry and its icon by it.
    std::string desktopFileName;
    // Images of the window icon, one per size; files that cannot be read are left out.
    std::vector<std::string> iconFiles;
};

// Makes the QApplication (or takes the one there is), puts LC_NUMERIC back to "C" (the
// application sets the locale from the environment, and "%.1f" and number parsing must stay
// locale-free), gives it the options' name, desktop entry and icon, and installs the backend:
// text measurer, main screen, presenters, cursor, web backend, the main queue's bridge to Qt's
// loop (Application::run() becomes exec()). `argc` and `argv` must outlive the application, as
// Qt requires.
void install(int& argc, char** argv, const InstallOptions& options = {});
// As install, on the platform Qt would pick, when that platform can start. When it cannot (the
// display the environment names has no server that answers), Qt would end the process: the
// application is made offscreen instead, nothing is installed, and the answer is false with the
// reason. A platform the environment forces (QT_QPA_PLATFORM) is taken as it stands.
bool installOnDisplay(int& argc, char** argv, const InstallOptions& options, std::string& reason);
// Takes the backend out again (the bridge first) and closes every window host; the
// application object stays.
void uninstall();

// Brings the window's host to the front: restored when minimised, raised above the others and
// activated (the window manager may still decline to give it the focus). Nothing when the window
// has no host (not on screen).
void bringToFront(Window& window);

// The QApplication, made on first use for code that renders without install (tests, tools):
// offscreen when no display is named, with the locale reset as install does.
QApplication& application();
// Sets the application's font family (tests pin one so pictures agree between machines).
void setFontFamily(const char* family);

}  // namespace kit::qt
