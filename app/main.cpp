// The composition root: the one program that links the kit's Qt backend, the screen libraries and
// the demonstration vezurozer, and hands them to the application shell.
#include "ApplicationComposition.h"
#include "Bundle.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#ifdef ZQ_PROGRAM_UNDER_TEST
#include <csignal>
#include <cstdlib>

#include "InstanceActivation.h"
#include "InstanceLock.h"
#endif

int main(int argc, char** argv) {
#ifdef ZQ_PROGRAM_UNDER_TEST
    // The program as its tests run it (built with the tests only, never installed): the per-user
    // fallback of the instance lock lies below the test's own folder, so that no run meets
    // another's lock or a real instance's.
    if (const char* root = std::getenv("QORDOZORE_TEST_INSTANCE_LOCK_ROOT"); root != nullptr && root[0] == '/') {
        InstanceLock::setProgramFallbackRoot(root);
    }
    // A start that stops itself once it holds the lock, before a second start can reach it, so
    // that the tests start that second one in the moment a desktop may hit by chance.
    if (const char* stop = std::getenv("QORDOZORE_TEST_STOP_BEFORE_LISTENING"); stop != nullptr && stop[0] == '1') {
        InstanceActivation::setBeforeListening([] { std::raise(SIGSTOP); });
    }
#endif
    AppComposition composition = applicationComposition();
    composition.installBackend = [](int& count, char** arguments, std::string& reason) {
        return kit::qt::installOnDisplay(
            count, arguments, {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}},
            reason);
    };
    composition.uninstallBackend = [] { kit::qt::uninstall(); };
    composition.bringToFront = [](kit::Window& window) { kit::qt::bringToFront(window); };
    return QorDozoreApplication::main(argc, argv, composition);
}
