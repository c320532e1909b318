#pragma once

#include <memory>
#include <string>

#include "AppOptions.h"
#include "QorDozoreApplication.h"
#include "QorSimulator.h"

class DemoVezurozer;
class VirtualMidiService;

// The application's parts outside the shell, composed once for the program and for the tests
// that start it in-process: every screen library's scenes, the librarian panel, the
// demonstration vezurozer and the demonstration's cloud (both made with --demo only, by the
// program's main; tests that start in-process make their own). The kit's backend is left to the caller (the program installs the Qt
// one; tests run on the kit's fixture).
AppComposition applicationComposition();

// The demonstration's cloud for the family of a demonstration model (the acoustic model's tones
// for it, the standard family's for the others), as --demo starts it; released after the engine.
// While one lives, the engine the composition starts has the cloud client keep the user's cloud
// presets, which the program ships switched off: My Tones lists the account's tones. Throws
// std::runtime_error when the tones cannot be made.
std::shared_ptr<void> startDemonstrationCloud(AppOptions::DemoModel model);

// The simulated model that stands for a demonstration model.
QorSimulator::Model demonstrationModel(AppOptions::DemoModel model);

// The demonstration vezurozer of a model, plugged into the service, reporting the firmware that
// comes with the application (so no update prompt opens). Its presets come from the resource
// folder's models. Throws std::runtime_error when they cannot be made.
std::unique_ptr<DemoVezurozer> plugDemonstrationVezurozer(QorSimulator::Model model,
                                                          const std::shared_ptr<VirtualMidiService>& service,
                                                          const std::string& resourceFolder);
