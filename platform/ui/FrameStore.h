#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

class UserDefaults;

namespace kit {

// Where windows keep their frames by name ("x y w h" under "NSWindow Frame <name>"): the user
// defaults by default; tests install an in-memory store. Main thread.
class FrameStore {
public:
    virtual ~FrameStore() = default;
    virtual std::optional<std::string> read(const std::string& key) const = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;

    // The installed store (the standard user defaults until another is installed).
    static FrameStore& shared();
    // Null puts the standard user defaults back.
    static void setShared(std::shared_ptr<FrameStore> store);
};

// Frames as strings of a user-defaults store.
class DefaultsFrameStore final : public FrameStore {
public:
    explicit DefaultsFrameStore(UserDefaults& defaults) : defaults_(defaults) {}
    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override;

private:
    UserDefaults& defaults_;
};

class MemoryFrameStore final : public FrameStore {
public:
    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override { values_[key] = value; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace kit
