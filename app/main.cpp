// The composition root: the one program that links the kit's Qt backend, the screen libraries and
// the demonstration vezurozer, and hands them to the application shell.
#include "ApplicationComposition.h"
#include "Bundle.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"

int main(int argc, char** argv) {
    AppComposition composition = applicationComposition();
    composition.installBackend = [](int& count, char** arguments) {
        kit::qt::install(count, arguments,
                         {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}});
    };
    composition.uninstallBackend = [] { kit::qt::uninstall(); };
    return QorDozoreApplication::main(argc, argv, composition);
}
