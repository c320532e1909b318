// The composition root: the one program that links the kit's Qt backend, the screen libraries and
// the demonstration vezurozer, and hands them to the application shell.
#include "ApplicationComposition.h"
#include "Bundle.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#ifdef ZQ_PROGRAM_UNDER_TEST
#include <cstdlib>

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
#endif
    AppComposition composition = applicationComposition();
    composition.installBackend = [](int& count, char** arguments) {
        kit::qt::install(count, arguments,
                         {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}});
    };
    composition.uninstallBackend = [] { kit::qt::uninstall(); };
    composition.bringToFront = [](kit::Window& window) { kit::qt::bringToFront(window); };
    return QorDozoreApplication::main(argc, argv, composition);
}
