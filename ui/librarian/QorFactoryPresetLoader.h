#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "Color.h"
#include "ViewController.h"

namespace kit {
class UiRegistry;
}
namespace zq::dispatch {
class DispatchQueue;
}

// The factory preset grid: the toolbar's popover with one button per factory preset (41 for the
// electric models, 18 for the acoustic one). A press sends the preset's file among the
// application's resources to the engine as the device command "loadPresetFromPath" and leaves
// the popover open (a load that fails says why in an alert); the button under the pointer shows
// its title in the hover colour.
//
// Threads: everything on the main thread except the engine command, which runs on the load queue
// and is not waited for.
class QorFactoryPresetLoader : public kit::ViewController {
public:
    static constexpr int buttonCount = 41;
    // The popover's content size per model family; the scenes' views have these sizes. The
    // electric grid is wide enough for its longest titles, bold at 16 points, with the bezels'
    // margins in the application's font.
    static constexpr kit::Size electricContentSize{472, 450};
    static constexpr kit::Size acousticContentSize{220, 390};

    QorFactoryPresetLoader();
    explicit QorFactoryPresetLoader(kit::FromInterfaceFile tag);

    // button1 ... button41 (index 0 is button1); button N carries the tag N and sends
    // "buttonPressed:". The acoustic scene connects only the first 18.
    std::array<std::weak_ptr<kit::Button>, buttonCount> buttons;
    // The buttons' titles in order, filled by viewDidLoad.
    std::vector<std::string> presetNames;
    const std::string acousticPreset3FileName;
    const std::string acousticPreset3DisplayName;
    // Fixed at creation: the last connected vezurozer is the acoustic model (false without an
    // engine).
    const bool isConnectedToQorAcoustic;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(QorFactoryPresetLoader&)> viewBuilder;
    // Where the engine command runs (the process-wide global queue by default).
    zq::dispatch::DispatchQueue* loadQueue;

    static kit::Color backgroundColor() { return kit::Color::rgb255(47, 34, 25); }
    static kit::Color electricTitleColor() { return kit::Color::rgb255(248, 227, 199); }
    static kit::Color acousticTitleColor() { return kit::Color::rgb255(245, 188, 134); }
    static kit::Color hoverTitleColor() { return kit::Color::rgb255(240, 101, 83); }

    // Loads the pressed button's preset: its title by tag, the title's file among the
    // resources; nothing when the tag has no title or the file is missing. A load that fails
    // shows the alert "Load Failure" with the engine's reason ("systemState" /
    // "presetLoadRefusal"), or the status when the engine gives none.
    void buttonPressed(kit::Object* sender);
    // That alert, on the main thread.
    static void showLoadFailure(const std::string& title, const std::string& reason, int64_t status);

    // kit::ViewController
    void loadView() override;
    // Colours the view, fills presetNames and titles and tracks every collected button.
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;
    void mouseEntered(const kit::Event& event) override;
    void mouseExited(const kit::Event& event) override;

private:
    void applyTitleStyle(kit::Button& button, bool hovered) const;
    void applyHoverStyle(const kit::Event& event, bool hovered);
};

namespace librarian {

// Registers the grid's scenes "QorToolbar"/"FactoryPresetLoader" (41 buttons in two columns at
// the electric content size) and "QorToolbar"/"FactoryPresetLoaderAcoustic" (18 in one column at
// the acoustic size). Each column is as wide as its longest title in the shown titles' font, as
// the installed text measurer measures it. Main thread.
void registerFactoryPresetLoaderScenes(kit::UiRegistry& registry);

}  // namespace librarian
