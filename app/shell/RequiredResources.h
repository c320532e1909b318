#pragma once

#include <optional>
#include <string>
#include <vector>

// The files of the resource folder that the program cannot run without, checked for what their
// readers use: the engine's model definitions (every "*.models" file, as the engine loads them all:
// each model's "symbolicID", "category" and parameters with their types, ranges and defaults),
// the default preset of each family (read as the engine starts) and the factory presets (read by
// the factory preset grid and the demonstration's cloud), each a preset of its family whose
// every group names a model of the definitions and holds only that model's parameters, and the
// asset definitions, read by the catalogue's own reader, which drops a whole category for one
// broken entry, and the two agreement pages, shown before their Accept. A file may be a symbolic
// link (packaging tools make them): it is checked, and read by the program, as the file it leads
// to. Each is read whole through the file layer's guarded read (a FIFO, a device or a
// folder in a file's place is refused at once, never waited on). Images are not among them: a
// missing one is drawn as a placeholder. Any thread.
class RequiredResources {
public:
    // One file: its name in the resource folder and what it holds, for the messages.
    struct File {
        std::string name;
        std::string what;
    };
    // The four files every start reads: the family's model definitions, the asset definitions and
    // the two default presets.
    static const std::vector<File>& files();

    // The first file of the folder that is missing, empty, not a regular file, unreadable or
    // damaged, as "<path> (<what it holds>) <reason>" ("/…/default_preset.json (the default
    // preset) is missing"); none when all of them can be used.
    static std::optional<std::string> firstProblem(const std::string& folder);
};
