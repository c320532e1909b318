#pragma once

#include <memory>
#include <string>

#include "AppOptions.h"
#include "QorDozoreApplication.h"
#include "QorSimulator.h"

class DemoVezurozer;
class VirtualMidiService;

// The application's parts outside the shell, composed once for the program and for the tests
// that start it in-process: every screen library's scenes, the librarian panel and the
// demonstration vezurozer. The kit's backend is left to the caller (the program installs the Qt
// one; tests run on the kit's fixture).
AppComposition applicationComposition();

// The simulated model that stands for a demonstration model.
QorSimulator::Model demonstrationModel(AppOptions::DemoModel model);

// The demonstration vezurozer of a model, plugged into the service, reporting the firmware that
// comes with the application (so no update prompt opens). Its presets come from the resource
// folder's models. Throws std::runtime_error when they cannot be made.
std::unique_ptr<DemoVezurozer> plugDemonstrationVezurozer(QorSimulator::Model model,
                                                          const std::shared_ptr<VirtualMidiService>& service,
                                                          const std::string& resourceFolder);
