#pragma once

#include <filesystem>
#include <string>

namespace zqtest {

// A fresh folder below the test process's temporary folder, removed with
// everything in it when the object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes bytes to a file below the folder (creating parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // Reads a whole file; throws std::runtime_error when it cannot be opened.
    static std::string read(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
};

// The private root that the test main made for this process (HOME and the XDG folders
// live below it).
const std::filesystem::path& testRoot();

}  // namespace zqtest
