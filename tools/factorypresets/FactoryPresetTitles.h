#pragma once

// The factory presets that come with the application: their titles in button order and the
// names of their files among the resources. A title has the form "N. Name"; the file is the
// title with the family's preset extension, except the third acoustic preset, whose title holds
// characters that stay out of its file name.

#include <array>
#include <string>

namespace factorypresets {

inline constexpr std::size_t kElectricCount = 41;
inline constexpr std::size_t kAcousticCount = 18;

inline constexpr const char* kElectricFileType = "qorzqp";
inline constexpr const char* kAcousticFileType = "qorazqp";

inline constexpr const char* kAcousticPreset3FileName = "3. Quenra MIC 100";
inline constexpr const char* kAcousticPreset3DisplayName = "3. Quenra MIC. 100%";

// The titles of the electric models' 41 buttons and of the acoustic model's 18.
extern const std::array<const char*, kElectricCount> kElectricTitles;
extern const std::array<const char*, kAcousticCount> kAcousticTitles;

// The resource name of a title (without its extension).
std::string fileNameOfTitle(const std::string& title);

}  // namespace factorypresets
