#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Object.h"

namespace kit {

class Window;
class WindowController;

// Stands where storyboards and nibs would: builders, registered by name, make the scenes' views
// and controllers in code. Each screen library registers its own. A missing entry gives nothing.
// Main thread.
class UiRegistry {
public:
    using SceneBuilder = std::function<std::shared_ptr<Object>(FromInterfaceFile)>;
    using NibBuilder = std::function<std::vector<std::shared_ptr<Object>>(FromInterfaceFile, Object* owner)>;
    using WindowNibBuilder = std::function<std::shared_ptr<Window>(FromInterfaceFile, WindowController& owner)>;

    // The registry in use; resetShared puts a fresh, empty one in its place (tests).
    static UiRegistry& shared();
    static void resetShared();

    void registerScene(std::string storyboard, std::string identifier, SceneBuilder builder);
    void setInitialScene(std::string storyboard, std::string identifier);
    void registerNib(std::string name, NibBuilder builder);
    void registerWindowNib(std::string name, WindowNibBuilder builder);

    bool hasStoryboard(std::string_view storyboard) const;
    std::shared_ptr<Object> instantiateScene(std::string_view storyboard, std::string_view identifier) const;
    std::optional<std::string> initialScene(std::string_view storyboard) const;
    std::optional<std::vector<std::shared_ptr<Object>>> loadNib(std::string_view name, Object* owner) const;
    std::shared_ptr<Window> loadWindowNib(std::string_view name, WindowController& owner) const;

private:
    std::map<std::pair<std::string, std::string>, SceneBuilder, std::less<>> scenes_;
    std::map<std::string, std::string, std::less<>> initialScenes_;
    std::map<std::string, NibBuilder, std::less<>> nibs_;
    std::map<std::string, WindowNibBuilder, std::less<>> windowNibs_;
};

}  // namespace kit
