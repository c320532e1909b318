#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Object.h"

namespace kit {

// A named group of scenes in the UiRegistry. Main thread.
class Storyboard {
public:
    // None when no scene is registered under the name.
    static std::optional<Storyboard> named(std::string_view name);

    const std::string& name() const { return name_; }
    std::shared_ptr<Object> instantiateInitialController() const;
    std::shared_ptr<Object> instantiateController(std::string_view identifier) const;

    // The scene as a T, or null when it is missing or of another class.
    template <class T>
    std::shared_ptr<T> instantiateController(std::string_view identifier) const {
        return std::dynamic_pointer_cast<T>(instantiateController(identifier));
    }

private:
    explicit Storyboard(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace kit
