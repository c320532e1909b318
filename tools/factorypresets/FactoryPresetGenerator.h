#pragma once

// Builds the factory preset files from the family's model definitions (the text of
// resources/QorFamily.models). Each preset is a preset of the preset model: every group of its
// family holds one model with each parameter at the model's default, except the settings its
// recipe names (an effect a recipe names is switched on); a setting the model does not know or
// would clamp is an error. The preset carries its title as its name and a fixed tone identity,
// and is written in the preset file envelope under the name of its title.

#include <string>
#include <vector>

namespace factorypresets {

struct PresetFile {
    std::string fileName;  // "N. Name.qorzqp" or "N. Name.qorazqp"
    std::string bytes;
};

// The 41 electric files in button order, then the 18 acoustic ones; false with the reason (and
// nothing in out) when the models lack something a recipe needs. It loads the models into the
// process-wide model catalogue and drops its reference again: meant for a process (the program,
// a test) where nothing else holds the catalogue.
bool generate(const std::string& modelsText, std::vector<PresetFile>& out, std::string& error);

}  // namespace factorypresets
