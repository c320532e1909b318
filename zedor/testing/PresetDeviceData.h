#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The device state stream (as a vezurozer stores a preset in a slot) of preset file text, over a
// symbol table image and for a device version, with the preset renamed when a name is given.
// Empty when the text, the table or the conversion fails.
std::vector<uint8_t> presetDeviceData(uint32_t midiDeviceId, uint32_t deviceVersion,
                                      const std::vector<uint8_t>& symbolTable,
                                      const std::string& presetText,
                                      const std::string& name = std::string());
