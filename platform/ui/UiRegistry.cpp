/*
 * Keeps builders in maps keyed by name and runs them on request to make scenes, nibs and windows.
 * The Storyboard and Nib functions at the end forward to the shared registry, so what they give
 * depends on what was registered before the call. Registering a name again replaces its earlier
 * entry.
 */
#include "UiRegistry.h"

#include "Kit.h"
#include "Nib.h"
#include "Storyboard.h"
#include "Window.h"

namespace kit {
namespace {

std::unique_ptr<UiRegistry>& current() {
    static std::unique_ptr<UiRegistry> registry = std::make_unique<UiRegistry>();
    return registry;
}

}  // namespace

UiRegistry& UiRegistry::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return *current();
}

void UiRegistry::resetShared() {
    KIT_ASSERT_MAIN_THREAD();
    // Destroys the previous registry, so a reference obtained from shared() before this call must
    // not be used after it.
    current() = std::make_unique<UiRegistry>();
}

void UiRegistry::registerScene(std::string storyboard, std::string identifier, SceneBuilder builder) {
    KIT_ASSERT_MAIN_THREAD();
    scenes_[{std::move(storyboard), std::move(identifier)}] = std::move(builder);
}

// The identifier is not checked against scenes_, so the scene may be registered later; until then
// instantiateInitialController gives null.
void UiRegistry::setInitialScene(std::string storyboard, std::string identifier) {
    KIT_ASSERT_MAIN_THREAD();
    initialScenes_[std::move(storyboard)] = std::move(identifier);
}

void UiRegistry::registerNib(std::string name, NibBuilder builder) {
    KIT_ASSERT_MAIN_THREAD();
    nibs_[std::move(name)] = std::move(builder);
}

void UiRegistry::registerWindowNib(std::string name, WindowNibBuilder builder) {
    KIT_ASSERT_MAIN_THREAD();
    windowNibs_[std::move(name)] = std::move(builder);
}

// Just scenes count: a storyboard with an initial scene set but no scene registered is not found.
bool UiRegistry::hasStoryboard(std::string_view storyboard) const {
    KIT_ASSERT_MAIN_THREAD();
    for (const auto& [key, builder] : scenes_) {
        if (key.first == storyboard) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<Object> UiRegistry::instantiateScene(std::string_view storyboard, std::string_view identifier) const {
    KIT_ASSERT_MAIN_THREAD();
    // The map's key is a pair of strings, so both views are copied into one for the search; the
    // maps keyed by a single string are searched with the view itself.
    const auto it = scenes_.find(std::pair<std::string, std::string>(storyboard, identifier));
    // An empty std::function counts as a missing entry, since calling it would throw.
    if (it == scenes_.end() || !it->second) {
        return nullptr;
    }
    const auto builder = it->second;  // a builder may register further scenes
    return builder(FromInterfaceFile{});
}

std::optional<std::string> UiRegistry::initialScene(std::string_view storyboard) const {
    KIT_ASSERT_MAIN_THREAD();
    const auto it = initialScenes_.find(storyboard);
    if (it == initialScenes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::vector<std::shared_ptr<Object>>> UiRegistry::loadNib(std::string_view name, Object* owner) const {
    KIT_ASSERT_MAIN_THREAD();
    const auto it = nibs_.find(name);
    if (it == nibs_.end() || !it->second) {
        return std::nullopt;
    }
    // The copy keeps the running builder alive even if it registers another under its own name.
    const auto builder = it->second;
    return builder(FromInterfaceFile{}, owner);
}

std::shared_ptr<Window> UiRegistry::loadWindowNib(std::string_view name, WindowController& owner) const {
    KIT_ASSERT_MAIN_THREAD();
    const auto it = windowNibs_.find(name);
    if (it == windowNibs_.end() || !it->second) {
        return nullptr;
    }
    const auto builder = it->second;
    return builder(FromInterfaceFile{}, owner);
}

std::optional<Storyboard> Storyboard::named(std::string_view name) {
    if (!UiRegistry::shared().hasStoryboard(name)) {
        return std::nullopt;
    }
    return Storyboard(std::string(name));
}

// Null both when no initial scene is set and when the one set has no builder.
std::shared_ptr<Object> Storyboard::instantiateInitialController() const {
    const auto initial = UiRegistry::shared().initialScene(name_);
    return initial ? UiRegistry::shared().instantiateScene(name_, *initial) : nullptr;
}

std::shared_ptr<Object> Storyboard::instantiateController(std::string_view identifier) const {
    return UiRegistry::shared().instantiateScene(name_, identifier);
}

std::optional<std::vector<std::shared_ptr<Object>>> Nib::loadTopLevelObjects(std::string_view name, Object* owner) {
    return UiRegistry::shared().loadNib(name, owner);
}

}  // namespace kit
