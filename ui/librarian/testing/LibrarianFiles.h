#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Preset and backup files of the simulated peers: envelopes of the kinds the engine writes
// ("ZqPreset" and "ZqSetlist"), carrying only the names the screen tests follow, so that the
// screens' look into a chosen file takes them as what they stand for. Without a model they name
// none, and are taken whichever vezurozer is connected.
namespace librarianfiles {

std::string presetText(const std::string& name, std::optional<uint32_t> model = std::nullopt);
std::string backupText(const std::vector<std::string>& names, std::optional<uint32_t> model = std::nullopt);

// The name a preset text carries; the whole text when it is no envelope.
std::string presetName(const std::string& text);
// The names a backup text carries; none when it is no backup.
std::optional<std::vector<std::string>> backupNames(const std::string& text);

}  // namespace librarianfiles
