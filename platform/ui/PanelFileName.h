#pragma once

#include <string>
#include <vector>

namespace kit {

// The path a save panel's answer ends up as: with the first allowed type appended unless it
// already ends in one ("Lead 2.0" becomes "Lead 2.0.qorzqp"). A presenter asks its replace
// question about this path, so the file that is written is the file the user was asked about.
std::string pathWithAllowedType(const std::string& path, const std::vector<std::string>& types);

}  // namespace kit
