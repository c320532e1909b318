#pragma once

#include <optional>
#include <string>
#include <vector>

// The files of the resource folder that the program cannot run without: the engine's model
// definitions and the default preset of each family (read as the engine starts), and the asset
// definitions the editor's catalogue is built from. Each is read whole through the file layer's
// guarded read (a FIFO, a device or a folder in a file's place is refused at once, never waited
// on) and parsed as its reader parses it. Images are not among them: a missing one is drawn as a
// placeholder. Any thread.
class RequiredResources {
public:
    // One file: its name in the resource folder and what it holds, for the messages.
    struct File {
        std::string name;
        std::string what;
    };
    static const std::vector<File>& files();

    // The first file of the folder that is missing, empty, not a regular file, unreadable or
    // unparsable, as "<path> <reason>" ("/…/default_preset.json is missing"); none when all of
    // them can be used.
    static std::optional<std::string> firstProblem(const std::string& folder);
    // The same for one file of the list.
    static std::optional<std::string> problemOf(const std::string& folder, const File& file);
};
