#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kit {

// Where windows keep their frames by name ("x y w h" under "NSWindow Frame <name>"). The user
// defaults take this place once the application installs them; until then frames live in
// memory for the run. Main thread.
class FrameStore {
public:
    virtual ~FrameStore() = default;
    virtual std::optional<std::string> read(const std::string& key) const = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;

    // The installed store (an in-memory one until another is installed).
    static FrameStore& shared();
    // Null puts a fresh in-memory store back.
    static void setShared(std::shared_ptr<FrameStore> store);
};

class MemoryFrameStore final : public FrameStore {
public:
    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override { values_[key] = value; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace kit
