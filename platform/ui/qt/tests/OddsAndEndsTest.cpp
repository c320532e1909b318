/*
 * Tests two things around the Qt backend: the script that checks where Qt headers are included,
 * and what install() leaves behind in the process. The script runs as a child process over small
 * trees written to a temporary folder, and its exit status is the result. The install tests change
 * process-wide state, so each pairs install() with uninstall() before the next one starts.
 */
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>

#include "QtBackend.h"
#include "TempFolder.h"
#include "TestPaths.h"

extern char** environ;

namespace kit::qt {
namespace {

// Runs the include check over `root`; answers its exit status.
int runIncludeCheck(const std::string& root) {
    const std::string script = std::string(ZQ_SOURCE_DIR) + "/scripts/check-qt-includes";
    // posix_spawn wants mutable char pointers and a null at the end. The pointers borrow from
    // `script` and `root`, which must outlive the call.
    std::vector<char*> argv{const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; what the script writes to standard error still shows in
    // the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number, and pid is meaningful only when that is 0.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which cannot be mistaken for a
    // real status of 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IncludeCheckTest, failsOnAQtIncludeOutsideTheBackendOnly) {
    zqtest::TempFolder tree;
    tree.write("platform/ui/qt/Host.cpp", "#include <QWidget>\n");
    // QorNames.h starts with a Q but is not a Qt header, so the check must not go by the first
    // letter.
    tree.write("ui/editor/Screen.cpp", "#include \"View.h\"\n#include \"QorNames.h\"\n");
    EXPECT_EQ(runIncludeCheck(tree.path().string()), 0);
    // Spaces around the # are valid to the preprocessor, so the check has to see through them.
    tree.write("ui/editor/Knob.cpp", "#include \"View.h\"\n  #  include <QPainter>\n");
    EXPECT_EQ(runIncludeCheck(tree.path().string()), 1);
}

// The application sets the locale from the environment; numbers must stay in "C".
TEST(InstallTest, leavesNumbersInTheCLocale) {
    setenv("LC_NUMERIC", "C.UTF-8", 1);
    // setlocale returns null if the system lacks this locale; the test then stops, since it would
    // have nothing to reset.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "kit-test";
    static char* argv[] = {name, nullptr};
    install(argc, argv);
    // A null locale only queries the current setting.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_STREQ(text, "2.5");
    uninstall();
    unsetenv("LC_NUMERIC");
}

// The desktop matches windows to the application's entry and icon by what install gives Qt.
TEST(InstallTest, givesTheDesktopTheNameEntryAndIconImages) {
    zqtest::TempFolder folder;
    const std::string icon = (folder.path() / "icon-32.png").string();
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkRed);
    ASSERT_TRUE(image.save(QString::fromStdString(icon)));
    static int argc = 1;
    static char name[] = "kit-test";
    static char* argv[] = {name, nullptr};
    // The second icon path is never written, so install must cope with a missing file and still
    // offer the 32 by 32 image.
    install(argc, argv, {"Qor Dozore", "qordozore", {icon, (folder.path() / "missing.png").string()}});
    EXPECT_EQ(QApplication::applicationName().toStdString(), "Qor Dozore");
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "qordozore");
    EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
    uninstall();
}

}  // namespace
}  // namespace kit::qt

#include <QCursor>
#include <QGuiApplication>

#include "Cursor.h"
#include "QtCursorService.h"
#include "QtTestSupport.h"

namespace kit::qt {
namespace {

// Detaches the service after each test, so that a later one does not reach it through Cursor.
class CursorTest : public QtKitFixture {
protected:
    void TearDown() override { Cursor::setService(nullptr); }
};

TEST_F(CursorTest, overrideCursorStaysBalancedAndWarpingOffscreenIsSaidOnce) {
    auto service = std::make_shared<QtCursorService>();
    Cursor::setService(service);
    Cursor::hide();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    Cursor::unhide();
    // The surplus call must not drive the count below zero. At -1, the two hides below would reach
    // only 1, and a single unhide would show the pointer too early.
    Cursor::unhide();  // a confirmation that does not know whether the pointer was hidden
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(service->pushed(), 0);
    Cursor::hide();
    Cursor::hide();
    Cursor::unhide();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    Cursor::unhide();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    Cursor::warp({10, 10});
    Cursor::warp({20, 20});
    int said = 0;
    // Each matching line adds 1, so two warps must leave a single message.
    for (const auto& line : debugLines()) said += line.find("pointer cannot be moved") != std::string::npos;
    EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace kit::qt
