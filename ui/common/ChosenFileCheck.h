#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The one look into a preset or backup file that the user chose, before anything is asked or
// sent to the vezurozer: a file that can never go in (written for the other family of
// vezurozers, not a file of the kind asked for, damaged, too large, or unreadable) is refused
// with a sentence that says why and what happened, so no road says "Please try again" about a
// file that no retry could bring in. Load, import and every restore take their texts from here.
//
// The look (zedor's lookIntoFile) goes as far as the file's envelope: its kind ("schema"), the
// integrity of its payload and the model it was written for. What lies inside a well-formed file
// of the right family is left to the engine, whose refusal keeps each road's own failure text.
namespace chosenfile {

// What the file is chosen for. Load and import take preset files, restore a backup.
enum class Use { load, import, restore };

enum class Cause {
    otherFamily,  // written for the other family (acoustic or electric) than the connected one
    notOfTheKind, // no preset (or backup) file at all
    otherKind,    // a backup chosen as a preset, or a preset chosen as a backup
    damaged,      // begins as a file of the kind but does not read as one
    tooLarge,     // larger than the engine reads
    tooManyValues, // within that size, but holding more values than the engine's reader takes
    unreadable,   // the system would not let it be read
};

struct Refusal {
    std::string path;
    Cause cause;
    // The model the file was written for (otherFamily); the system's reason (unreadable).
    uint32_t model = 0;
    std::string reason = "";
};

// "Qor 30Zr Acoustic" and the electric models' names.
std::string modelName(uint32_t id);

// Names as a sentence lists them: "a", "a and b", "a, b and c".
std::string joinedNames(const std::vector<std::string>& names);

// The model of the connected vezurozer (the last one connected while none is), read through
// the registry's get delegate; none without one.
std::optional<uint32_t> connectedModel();

// Why the file cannot be used, or none when it reads as a file of the kind for the connected
// family (every family when the connected model is not known).
std::optional<Refusal> check(const std::string& path, Use use, std::optional<uint32_t> connected);

// The most refused files an alert names; the others are counted ("and 990 more").
inline constexpr size_t kNamesShown = 10;

// What the user reads for one or more refused files, ending in what happened ("Nothing was
// imported."): the refused files are named, those refused for one cause in one sentence, up to
// kNamesShown names (at least one per cause) and the others counted; `connected` names the
// vezurozer in the other-family text.
std::string text(const std::vector<Refusal>& refusals, Use use, uint32_t connected);

// The check of every chosen file with the connected model, and the text of those refused; none
// when every file may go. When the text counts files past its names, every refused file is
// written to stderr with its path and cause. Main thread (it reads the registry).
std::optional<std::string> refusalText(const std::vector<std::string>& paths, Use use);

// The text of a cloud preset, shown by its title, that the engine bridge refused as one that can
// never be loaded (the statuses of PresetFileStatus.h); none for any other status, whose road
// keeps its own text.
std::optional<std::string> cloudRefusalText(int64_t status, const std::string& title);

}  // namespace chosenfile
