/*
 * Drives the main container through its whole start, against the scripted pages, recording MIDI
 * host and fake engine bridge of the fixture. A test usually launches the window, pushes values as
 * the engine would, lets the queues settle, and then compares views, frames and the shared log,
 * whose entry order is itself checked. The screens exist only after a synchronisation has
 * completed, so tests of the editor, toolbar or librarian call syncOffline first. Animations run
 * on the harness's clock, so a test has to advance it past a duration before it reads a final
 * width. Tests that launch more than once close each launch before the next, because the bridge,
 * registry and log belong to the fixture and outlive a window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FieldEditor.h"
#include "MainContainerFixture.h"
#include "RenderingSkip.h"
#include "Screen.h"
#include "Screenshot.h"

namespace maincontainer {
namespace {

constexpr kit::ModifierFlags command = kit::EventModifierFlags::command;
const kit::Color standardBackground = kit::Color::rgb255(248, 227, 199);
const kit::Color acousticBackground = kit::Color::rgb255(141, 106, 73);

// Compares whole entries, not parts of them, so a changed wording in a scripted page makes this
// answer false instead of matching loosely.
bool contains(const Log& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

using MainContainerTest = Fixture;

// Without the accepted agreement the start has to stop before the engine, the registry and the
// MIDI host. The starter count, the noGroup status and the empty log check these three in turn.
TEST_F(MainContainerTest, FirstStartShowsOnlyTheAgreement) {
    launch(false);
    ASSERT_TRUE(container->w40TEulaViewController());
    EXPECT_FALSE(container->eulaViewContainer->isHidden());
    EXPECT_EQ(container->w40TEulaViewController()->view()->superview(), container->eulaViewContainer.get());
    // The container fills the whole view, so nothing behind the agreement can be seen or clicked.
    EXPECT_EQ(container->eulaViewContainer->frame(), container->view()->bounds());
    EXPECT_EQ(container->w40TEulaViewController()->parent(), container.get());
    EXPECT_EQ(container->w40TEulaViewController()->websiteString, std::optional<std::string>(""));
    EXPECT_EQ(container->w40TEulaViewController()->websiteData, std::optional<std::string>("eulapage"));
    EXPECT_EQ(starterCalls, 0);
    EXPECT_TRUE(container->progressiveBlastShield->isHidden());
    EXPECT_TRUE(container->staticBlastShield->isHidden());
    // Not registered: the registry holds nothing of the system state.
    EXPECT_EQ(registry()->dispatchParamValue("systemState", "activeDeviceAvailable", IntegerParamValue{1}, false),
              ParamValueStatus::noGroup);
    EXPECT_TRUE(log.empty());
    // The first-run defaults are written.
    EXPECT_TRUE(defaults().boolForKey("WarnOfUnsavedChanges"));
}

TEST_F(MainContainerTest, AcceptingStartsTheEngine) {
    int64_t statusBeforeEngine = -1;
    int syncsBeforeEngine = -1;
    // The fixture calls this hook inside the engine starter, just before it attaches the bridge,
    // so both values show the moment between registration and the first sync. The hook may use the
    // container because launch(false) has already set it: the engine starts at the click, not
    // during the launch.
    starterHook = [&] {
        // Registered before the bridge exists, so queued: values reach it, no sync ran yet.
        statusBeforeEngine = registry()->dispatchParamValue("systemState", "engineInterfaceConnectedToDevice",
                                                            BoolParamValue{true}, false);
        syncsBeforeEngine = container->engineSyncCount();
    };
    launch(false);
    // The click goes to the button's centre in window coordinates and takes the same path as a
    // user's, so an overlay lying over the button would make the test fail.
    kit::EventInjector(window()).click(centreOf(*container->w40TEulaViewController()->acceptButton.lock()));
    settle();

    EXPECT_TRUE(defaults().boolForKey("EulaAccepted"));
    EXPECT_TRUE(container->eulaViewContainer->isHidden());
    EXPECT_FALSE(container->staticBlastShield->isHidden());
    EXPECT_TRUE(container->progressiveBlastShield->isHidden());
    EXPECT_EQ(container->staticProgressLabel->stringValue(), "Creating Qor Engine...");
    EXPECT_TRUE(container->staticProgressIndicator->isAnimating());
    EXPECT_EQ(container->progressIndicator->doubleValue(), 50.0);
    EXPECT_EQ(starterCalls, 1);
    EXPECT_EQ(statusBeforeEngine, ParamValueStatus::handled);
    EXPECT_EQ(syncsBeforeEngine, 0);
    // Attaching the bridge brings the one sync; the hook saw a count of 0 just before it.
    EXPECT_EQ(container->engineSyncCount(), 1);
    // The agreement page stays, hidden with its container.
    EXPECT_TRUE(container->w40TEulaViewController());
    // The whole log is compared, so the order counts as well: the host has its processor and
    // overlay before it loads any assignments.
    EXPECT_EQ(log, (Log{"midi processor", "midi overlay", "loadAssignments MIDIAssignments.json false"}));
    EXPECT_EQ(midiHost->overlay.get(), static_cast<BlastShieldDelegate*>(container.get()));
    EXPECT_TRUE(midiHost->processor);
}

// Declining ends in the application's quit, seen here through the delegate's backup entry. That
// this is the sole entry also shows that the MIDI host was not set up on the way out.
TEST_F(MainContainerTest, DecliningQuitsWithoutAnEngine) {
    launch(false);
    kit::EventInjector(window()).click(centreOf(*container->w40TEulaViewController()->declineButton.lock()));
    settle();
    EXPECT_FALSE(defaults().boolForKey("EulaAccepted"));
    EXPECT_EQ(starterCalls, 0);
    EXPECT_EQ(log, (Log{"quit backs up the assignments"}));
    EXPECT_TRUE(bridge().calls().empty());
}

// With the agreement stored, the launch alone reaches the engine overlay, and the agreement page
// is not even made.
TEST_F(MainContainerTest, AcceptedAgreementShowsTheEngineOverlayAtOnce) {
    launch(true);
    EXPECT_EQ(starterCalls, 1);
    EXPECT_FALSE(container->w40TEulaViewController());
    EXPECT_TRUE(container->eulaViewContainer->isHidden());
    EXPECT_FALSE(container->staticBlastShield->isHidden());
    EXPECT_EQ(container->staticProgressLabel->stringValue(), "Creating Qor Engine...");
    // The window takes the container's size.
    EXPECT_EQ(window().contentSize(), (kit::Size{MainContainerViewController::contentWidth,
                                                 MainContainerViewController::initialHeight}));
}

// Launches once for each row in the same fixture and checks that colours, hero image and
// assignment file all follow the same last model.
TEST_F(MainContainerTest, LookAndAssignmentFileFollowTheLastModel) {
    struct Row {
        std::string name;
        std::optional<int64_t> lastID;
        bool engine;
        kit::Color background, text;
        std::string hero, file;
    };
    const std::vector<Row> rows = {
        {"acoustic", 0x240003, true, acousticBackground, kit::Color::rgb255(245, 194, 132), "HeroShotAcousticLarge",
         "QorAcousticMIDIAssignments.json"},
        {"standard", 0x240002, true, standardBackground, kit::Color::black(), "HeroShotQor30Large",
         "MIDIAssignments.json"},
        {"no get delegate", std::nullopt, false, standardBackground, kit::Color::black(), "HeroShotQor30Large",
         "MIDIAssignments.json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row leaves the bridge unattached, so the container cannot ask for the last
        // model. It has to report -1 and fall back to the standard look and file.
        attachOnStart = row.engine;
        // Cleared before the launch so that the log's last entry below belongs to this row.
        log.clear();
        launch(true, row.lastID);
        EXPECT_EQ(container->lastConnectedDeviceID(), row.lastID.value_or(-1));
        // Any debug line written during the launch fails the row and is shown as the failure's
        // text.
        for (const auto& line : debugLines()) ADD_FAILURE() << line;
        for (const auto& overlay : {container->progressiveBlastShield, container->staticBlastShield}) {
            ASSERT_TRUE(overlay->layer());
            EXPECT_EQ(overlay->layer()->backgroundColor(), row.background);
        }
        EXPECT_EQ(container->view()->layer()->backgroundColor(), row.background);
        for (const auto& hero : {container->heroShotProgressive, container->heroShotStatic}) {
            ASSERT_TRUE(hero->image());
            EXPECT_EQ(hero->image()->name(), row.hero);
            // The fixture copies both hero images into the resource folder; a placeholder here
            // would mean that the name matched but the file was not loaded.
            EXPECT_FALSE(hero->image()->isPlaceholder());
        }
        EXPECT_EQ(container->progressLabel->textColor(), row.text);
        EXPECT_EQ(container->staticProgressLabel->textColor(), row.text);
        EXPECT_EQ(container->countdownLabel.lock()->textColor(), row.text);
        EXPECT_EQ(log.back(), "loadAssignments " + row.file + " false");
        EXPECT_EQ(container->currentMidiAssignmentsFileName(), row.file);

        // Choosing the file again while the model is unchanged must not reload it, so the log
        // keeps its length.
        const std::size_t loads = log.size();
        container->selectMidiAssignmentsFile();
        EXPECT_EQ(log.size(), loads);
        // The engine was started or its container registered in this row; without this the next
        // launch would share the registry with the old container.
        closeLaunch();
    }
}

// One change of model: the ID the engine remembers, the ID of the device that then appears,
// whether this crosses between standard and acoustic, and the toolbar and file expected after the
// next synchronisation.
struct SwitchRow {
    std::string name;
    int64_t lastID, newID;
    bool switches;
    std::string nextToolbar, nextFile;
};

class FamilySwitchTest : public Fixture, public testing::WithParamInterface<SwitchRow> {};

// Follows a device change in two steps. The device's arrival tears the screens down if the family
// differs, and the following synchronisation builds the new ones. Rows within one family must keep
// their screens through both steps.
TEST_P(FamilySwitchTest, DeviceOfAnotherFamilyTearsTheScreensDown) {
    const SwitchRow& row = GetParam();
    launch(true, row.lastID);
    syncOffline();
    ASSERT_TRUE(container->uIWasCreated());
    // These shared pointers keep the old pages alive after the container drops them, so their
    // parent and superview can still be checked below.
    const auto firstEditor = container->editorViewController();
    const auto firstToolbar = container->toolbarViewController();
    ASSERT_TRUE(firstEditor && firstToolbar);
    // Copied now because the fixture's toolbar pointer is replaced when the next toolbar scene is
    // made.
    const std::string firstToolbarName = toolbar->identifier;
    // Entries of the first build are dropped, so what is found below was caused by the device
    // change.
    log.clear();

    EXPECT_EQ(push("activeDeviceAvailable", IntegerParamValue{row.newID}), ParamValueStatus::handled);
    settle();

    EXPECT_EQ(container->lastConnectedDeviceID(), row.newID);
    // Every check of this block hangs on the one flag: a switch unregisters both pages, backs up
    // the assignments and empties both pointers, while a change within the family does none of it.
    EXPECT_EQ(container->uIWasCreated(), !row.switches);
    EXPECT_EQ(contains(log, "editor unregisters"), row.switches);
    EXPECT_EQ(contains(log, firstToolbarName + " unregisters"), row.switches);
    EXPECT_EQ(contains(log, "backUpAssignmentsToDisk"), row.switches);
    EXPECT_EQ(container->editorViewController() == nullptr, row.switches);
    EXPECT_EQ(container->toolbarViewController() == nullptr, row.switches);
    if (row.switches) {
        EXPECT_FALSE(firstEditor->parent());
        EXPECT_FALSE(firstEditor->view()->superview());
        EXPECT_FALSE(firstToolbar->parent());
        EXPECT_FALSE(firstToolbar->view()->superview());
    }
    const auto overlayBackground = container->staticBlastShield->layer()->backgroundColor();
    // The overlay takes the new family's colour at once, before the new screens exist. Among the
    // rows' new IDs 0x240003 is the acoustic one.
    EXPECT_EQ(overlayBackground, row.newID == 0x240003 ? acousticBackground : standardBackground);

    // The connect command, off the main thread, whatever the family.
    const auto commands = connects();
    // Exactly one command is expected even when nothing is torn down; the size is asserted because
    // the lines below read the first element.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].groupID, "deviceCommand");
    EXPECT_EQ(commands[0].value.stringValue(), std::optional<std::string>(""));
    EXPECT_FALSE(commands[0].onDevice);
    // The bridge records the calling thread, which shows that the command went out through the
    // background queue and did not block the main thread.
    EXPECT_NE(commands[0].thread, std::this_thread::get_id());

    // The next synchronisation builds the family's screens.
    push("deviceSyncCompleted", StringParamValue{""});
    settle();
    EXPECT_TRUE(container->uIWasCreated());
    EXPECT_EQ(toolbar->identifier, row.nextToolbar);
    EXPECT_EQ(container->currentMidiAssignmentsFileName(), row.nextFile);
    // A switch makes a second editor. Without one the count stays at 1, since a synchronisation
    // with screens already in place builds nothing.
    EXPECT_EQ(editorsMade, row.switches ? 2 : 1);
    EXPECT_EQ(container->view()->layer()->backgroundColor(), overlayBackground);
    // One toolbar and one editor stand in their places; the librarian panel was made once.
    EXPECT_EQ(container->editorToolBarContainerView.lock()->subviews().size(), 1u);
    // Exactly one subview means that the old page's view was taken out and not merely covered by
    // the new one.
    EXPECT_EQ(container->editorContainerView.lock()->subviews().size(), 1u);
    EXPECT_EQ(librarianFactoryCalls, 1);
}

// The last row starts from -1, which gets the standard screens, so the first acoustic device
// counts as a switch. The first row changes the ID from 0x240002 to 0x240001 but stays in the
// family, so nothing is rebuilt.
INSTANTIATE_TEST_SUITE_P(
    Switches, FamilySwitchTest,
    testing::Values(SwitchRow{"standard to standard", 0x240002, 0x240001, false, "QorToolbar", "MIDIAssignments.json"},
                    SwitchRow{"standard to acoustic", 0x240002, 0x240003, true, "QorToolbarAcoustic",
                              "QorAcousticMIDIAssignments.json"},
                    SwitchRow{"acoustic to standard", 0x240003, 0x240000, true, "QorToolbar", "MIDIAssignments.json"},
                    SwitchRow{"acoustic to acoustic", 0x240003, 0x240003, false, "QorToolbarAcoustic",
                              "QorAcousticMIDIAssignments.json"},
                    SwitchRow{"no model yet to acoustic", -1, 0x240003, true, "QorToolbarAcoustic",
                              "QorAcousticMIDIAssignments.json"}),
    [](const testing::TestParamInfo<SwitchRow>& param) {
        std::string name = param.param.name;
        // GoogleTest accepts only letters, digits and underscores in the names of parameterised
        // tests, so "standard to acoustic" becomes "standard_to_acoustic".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(MainContainerTest, BuildingPlacesTheEditorAndToolbarOnce) {
    launch(true);
    // Stands in for a preferences window left from earlier screens; building has to put a new
    // controller in its place.
    const auto earlierPreferences = kit::make<PreferenceWindowController>();
    delegate->preferenceWindowController = earlierPreferences;
    log.clear();
    syncOffline();

    // The scripted editor adds " after its view" if its view is already loaded, so this exact text
    // proves that the constraint arrives before the view loads.
    EXPECT_EQ(log.front(), "editor gets the height constraint");
    // The same object, not an equal one: the editor changes the window's height through it at the
    // end of this test.
    EXPECT_EQ(editor->heightConstraint, container->windowHeightConstraint);
    EXPECT_EQ(editor->parent(), container.get());
    EXPECT_EQ(editor->view()->superview(), container->editorContainerView.lock().get());
    EXPECT_EQ(editor->view()->frame(), container->editorContainerView.lock()->bounds());
    EXPECT_EQ(toolbar->parent(), container.get());
    EXPECT_EQ(toolbar->view()->superview(), container->editorToolBarContainerView.lock().get());
    EXPECT_EQ(toolbar->overlay.lock().get(), static_cast<BlastShieldDelegate*>(container.get()));
    EXPECT_EQ(toolbar->presetFiles.lock().get(), static_cast<PresetManagementDelegate*>(container.get()));
    ASSERT_TRUE(delegate->preferenceWindowController);
    EXPECT_NE(delegate->preferenceWindowController, earlierPreferences);
    EXPECT_TRUE(container->staticBlastShield->isHidden());

    // The toolbar on top, the editor below it, both left of the librarian.
    const kit::Rect toolbarFrame = container->editorToolBarContainerView.lock()->frame();
    const kit::Rect editorFrame = container->editorContainerView.lock()->frame();
    // The y axis points up. The toolbar's origin is therefore the full height less its own height,
    // and the editor starts at 0 and ends where the toolbar begins.
    EXPECT_EQ(toolbarFrame, (kit::Rect{0, MainContainerViewController::initialHeight - MainContainerViewController::toolbarHeight,
                                       MainContainerViewController::contentWidth, MainContainerViewController::toolbarHeight}));
    EXPECT_EQ(editorFrame, (kit::Rect{0, 0, MainContainerViewController::contentWidth,
                                      MainContainerViewController::initialHeight - MainContainerViewController::toolbarHeight}));

    // A second synchronisation builds nothing.
    push("deviceSyncCompleted", StringParamValue{""});
    settle();
    EXPECT_EQ(editorsMade, 1);
    EXPECT_EQ(toolbarsMade.size(), 1u);

    // The editor resizes the window through the constraint.
    editor->heightConstraint->setConstant(600);
    pump();
    EXPECT_EQ(window().contentSize().height, 600);
}

// A scene that is absent or of an unsuitable class must leave its own area empty without stopping
// the rest of the build or printing anything.
TEST_F(MainContainerTest, MissingOrForeignScenesLeaveTheirAreaEmpty) {
    struct Row {
        std::string name;
        std::function<void(kit::UiRegistry&)> scenes;
        bool editorPlaced, toolbarPlaced;
    };
    // A bare view controller is neither an EditorPage nor a ToolbarPage, so the scene can be made
    // but cannot serve as either.
    const auto plain = [](kit::FromInterfaceFile) { return std::static_pointer_cast<kit::Object>(kit::make<kit::ViewController>()); };
    const std::vector<Row> rows = {
        {"no Editor storyboard", [](kit::UiRegistry&) {}, false, true},
        {"an Editor scene of another class",
         [&](kit::UiRegistry& scenes) {
             scenes.registerScene("Editor", "Other", plain);
             scenes.setInitialScene("Editor", "Other");
         },
         false, true},
        {"no toolbar scene for the model", [](kit::UiRegistry&) {}, true, false},
        {"a toolbar scene of another class",
         [&](kit::UiRegistry& scenes) { scenes.registerScene("QorToolbar", "QorToolbar", plain); }, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture's constructor has already registered working pages. The registry is emptied
        // so that a row can leave one out, which is why the application's own scenes must be
        // registered again as well.
        kit::UiRegistry::resetShared();
        appsupport::registerScenes(kit::UiRegistry::shared());
        MainContainerEnvironment environment;
        // No librarian factory is set in this environment, so the build also has to manage without
        // a panel.
        environment.startEngine = [this] { bridge().attach(registry()); };
        environment.midiHost = midiHost;
        environment.backgroundQueue = &backgroundQueue();
        appshell::registerScenes(kit::UiRegistry::shared(), environment);
        if (row.editorPlaced) {
            kit::UiRegistry::shared().registerScene("Editor", "EditorViewController", [this](kit::FromInterfaceFile) {
                return std::static_pointer_cast<kit::Object>(kit::make<ScriptedEditor>(log));
            });
            kit::UiRegistry::shared().setInitialScene("Editor", "EditorViewController");
        }
        if (row.toolbarPlaced) {
            kit::UiRegistry::shared().registerScene("QorToolbar", "QorToolbar", [this](kit::FromInterfaceFile) {
                return std::static_pointer_cast<kit::Object>(kit::make<ScriptedToolbar>(log, "QorToolbar"));
            });
        }
        // Runs after the shared registrations and before the launch, so a row's foreign scene is
        // in place when the container looks for it.
        row.scenes(kit::UiRegistry::shared());
        captureStandardOutput();
        launch(true);
        syncOffline();
        // The screens count as created even with an empty area.
        EXPECT_TRUE(container->uIWasCreated());
        EXPECT_EQ(container->editorContainerView.lock()->subviews().size(), row.editorPlaced ? 1u : 0u);
        EXPECT_EQ(container->editorToolBarContainerView.lock()->subviews().size(), row.toolbarPlaced ? 1u : 0u);
        EXPECT_EQ(bool(container->editorViewController()), row.editorPlaced);
        EXPECT_EQ(bool(container->toolbarViewController()), row.toolbarPlaced);
        EXPECT_EQ(capturedStandardOutput(), "");
        closeLaunch();
    }
}

// Covers the panel's single creation at the first synchronisation, then the menu command that
// shows and hides it, including a press that interrupts the hiding.
TEST_F(MainContainerTest, LibrarianPanelIsMadeOnceHiddenAndToggledFromTheMenu) {
    launch(true);
    EXPECT_EQ(librarianFactoryCalls, 0);
    syncOffline();
    EXPECT_EQ(librarianFactoryCalls, 1);
    EXPECT_EQ(librarianOverlay, static_cast<BlastShieldDelegate*>(container.get()));
    const auto librarian = container->librarianContainerView.lock();
    ASSERT_TRUE(librarianPanel);
    EXPECT_EQ(librarianPanel->view()->superview(), librarian.get());
    EXPECT_EQ(librarianPanel->parent(), container.get());
    EXPECT_FALSE(container->isLibrarianVisible());
    // The extra millisecond puts the clock past the end of the animation, so that the final width
    // is read and not a value just short of it.
    advance(MainContainerViewController::librarianAnimationDuration + 0.001);
    EXPECT_EQ(librarian->frame().size.width, 0);

    // The menu's toggle keeps the editor's width: the window grows by the panel's width while it
    // shows and narrows again once it has gone.
    const kit::Size standard{MainContainerViewController::contentWidth, MainContainerViewController::initialHeight};
    ASSERT_EQ(window().contentSize(), standard);
    const auto editorArea = container->editorContainerView.lock();
    kit::MenuItem* item = application->mainMenu()->itemWithTitle("View")->submenu()->itemWithTitle("Show Librarian");
    ASSERT_TRUE(item);
    kit::EventInjector input(window());
    // The key press goes through the window to the menu item's shortcut, so the item's title and
    // the window's growth are tested together.
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(MainContainerViewController::librarianAnimationDuration + 0.001);
    EXPECT_TRUE(container->isLibrarianVisible());
    EXPECT_EQ(item->title(), "Hide Librarian");
    EXPECT_EQ(librarian->frame().size.width, 323);
    // The smallest width rises by the panel's: 320 for the editor and 323 for the panel make 643.
    EXPECT_EQ(window().minContentSize(), (kit::Size{643, 392}));
    EXPECT_EQ(window().contentSize(), (kit::Size{standard.width + 323, standard.height}));
    EXPECT_EQ(editorArea->frame().size.width, standard.width);

    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(MainContainerViewController::librarianAnimationDuration / 2);
    // Halfway through the hiding the window still has its full width; it narrows once the panel
    // has gone, so the editor is not squeezed meanwhile.
    EXPECT_EQ(window().contentSize().width, standard.width + 323);
    advance(MainContainerViewController::librarianAnimationDuration / 2 + 0.001);
    EXPECT_FALSE(container->isLibrarianVisible());
    EXPECT_EQ(item->title(), "Show Librarian");
    EXPECT_EQ(librarian->frame().size.width, 0);
    EXPECT_EQ(window().contentSize(), standard);
    EXPECT_EQ(editorArea->frame().size.width, standard.width);

    // Shown again while it is still going: the window keeps its width for the panel.
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(MainContainerViewController::librarianAnimationDuration + 0.001);
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(MainContainerViewController::librarianAnimationDuration / 2);
    // Pressed halfway through the hiding. The narrowing that was due at its end must not happen
    // any more, and the window must not grow a second time: it stays at the standard width plus
    // 323, not plus 646.
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(MainContainerViewController::librarianAnimationDuration + 0.001);
    EXPECT_TRUE(container->isLibrarianVisible());
    EXPECT_EQ(window().contentSize(), (kit::Size{standard.width + 323, standard.height}));
    EXPECT_EQ(editorArea->frame().size.width, standard.width);
}

// The items have no target, so the action has to find the toolbar by itself from whichever
// responder has the focus.
TEST_F(MainContainerTest, MidiMenuItemsReachTheToolbarWhateverHasTheFocus) {
    launch(true);
    kit::Menu* midi = application->mainMenu()->itemWithTitle("MIDI")->submenu().get();
    ASSERT_TRUE(midi);
    kit::MenuItem* assign = midi->itemWithTitle("MIDI Assign Mode");
    kit::MenuItem* bluetooth = midi->itemWithTitle("Bluetooth LE MIDI Devices\u2026");
    ASSERT_TRUE(assign && bluetooth);
    EXPECT_TRUE(assign->target() == nullptr && bluetooth->target() == nullptr);

    // Before the engine has synchronised there is no toolbar to answer.
    log.clear();
    // False means that nobody performed the action, which is the expected answer while no toolbar
    // exists.
    EXPECT_FALSE(kit::Menu::performActionOf(*assign));
    EXPECT_TRUE(log.empty());

    syncOffline();
    auto field = kit::make<kit::TextField>("Gain");
    field->setFrame({10, 10, 100, 22});
    editor->view()->addSubview(field);
    const std::vector<std::pair<const char*, kit::Responder*>> focuses = {
        {"the window", nullptr}, {"a field of the editor", field.get()}, {"the toolbar", toolbar.get()}};
    for (const auto& [name, focus] : focuses) {
        SCOPED_TRACE(name);
        // Clears the focus first so that no row inherits the one before it; for the first row the
        // window itself keeps it.
        window().makeFirstResponder(nullptr);
        window().makeFirstResponder(focus);
        log.clear();
        EXPECT_TRUE(kit::Menu::performActionOf(*assign));
        EXPECT_TRUE(kit::Menu::performActionOf(*bluetooth));
        EXPECT_EQ(log, (Log{"QorToolbar performs midiAssignModeMenuItemClicked",
                            "QorToolbar performs bTLEMIDIDeviceMenuItemClicked"}));
    }
}

// Calls setLibrarianVisible directly instead of using the menu. Here the window only grows as far
// as the minimum demands and does not shrink again afterwards.
TEST_F(MainContainerTest, LibrarianSizesTheWindow) {
    launch(true);
    syncOffline();
    // Lets any animation left from building run out, so that the timings below start from rest.
    advance(1);

    // Shown in a narrower window: the window grows to the minimum.
    window().setContentSize({500, MainContainerViewController::initialHeight});
    container->setLibrarianVisible(true);
    // The constant takes its final value at once; the animated width is the presentation constant,
    // read further down.
    EXPECT_EQ(container->librarianContainerWidthConstraint->constant(), 323);
    advance(MainContainerViewController::librarianAnimationDuration + 0.001);
    EXPECT_EQ(window().minContentSize(), (kit::Size{643, 392}));
    EXPECT_EQ(window().contentSize(), (kit::Size{643, MainContainerViewController::initialHeight}));

    // Hidden: the width animates to 0 in 0.21 s, halfway at 0.105 s.
    container->setLibrarianVisible(false);
    advance(MainContainerViewController::librarianAnimationDuration / 2);
    // Halfway through, 323 has come down to 161.5, while the minimum size still reserves the whole
    // panel.
    EXPECT_NEAR(container->librarianContainerWidthConstraint->presentationConstant(), 323.0 / 2, 1e-6);
    EXPECT_EQ(window().minContentSize(), (kit::Size{643, 392}));
    advance(MainContainerViewController::librarianAnimationDuration / 2 + 0.001);
    EXPECT_EQ(container->librarianContainerWidthConstraint->presentationConstant(), 0);
    EXPECT_EQ(window().minContentSize(), (kit::Size{320, 392}));
    // The minimum falls back to 320, but a lower minimum does not narrow a window, so it stays at
    // 643.
    EXPECT_EQ(window().contentSize().width, 643);
}

// The window widened for the librarian stays on the screen's visible area: it moves left as far as
// it must, and on an area narrower than the editor and the panel it takes the area's width and the
// editor gives way. Once the panel has gone the window is back where it was, as wide as it was.
TEST_F(MainContainerTest, TheWidenedWindowStaysOnTheVisibleArea) {
    launch(true);
    syncOffline();
    advance(1);
    const double height = MainContainerViewController::initialHeight;
    const double shown = MainContainerViewController::librarianAnimationDuration + 0.001;
    // A row gives the screen, its visible area, the window's left edge before the panel shows, the
    // frame expected while it shows, and the margins that the desktop draws round the window.
    struct Row {
        const char* name;
        kit::Rect screen;
        kit::Rect visible;
        double left;
        kit::Rect expected;
        kit::EdgeInsets frameMargins;
    };
    const kit::Rect wide{0, 0, 1920, 1080};
    const kit::Rect desktop{0, 0, 1600, 1000};
    // The widened window is 1000 + 323 = 1323 wide. From 100 it ends at 1423 and stays; from 900
    // it would end at 2223, so it moves to 1920 - 1323 = 597. With margins of 4 the limits move
    // inwards: 1600 - 4 - 1323 = 273. An area of 1200 starting at 60 leaves 1200 - 8 = 1192 from x
    // = 64. The minimum of 643 wins over an area of 600.
    const Row rows[] = {
        // Panels at the bottom and the top of the screen.
        {"fits", wide, {0, 40, 1920, 1010}, 100, {100, 200, 1323, height}, {}},
        {"at the right edge", wide, {0, 40, 1920, 1010}, 900, {1920 - 1323, 200, 1323, height}, {}},
        {"half off the screen", wide, {0, 40, 1920, 1010}, 1500, {1920 - 1323, 200, 1323, height}, {}},
        {"centred on a 1600 wide screen", desktop, desktop, 300, {1600 - 1323, 200, 1323, height}, {}},
        {"off the left edge", desktop, desktop, -80, {0, 200, 1323, height}, {}},
        // The desktop's title bar and borders stay on the area too.
        {"with the desktop's frame round it", desktop, desktop, 300, {1600 - 4 - 1323, 200, 1323, height}, {30, 4, 4, 4}},
        {"off the left edge with the desktop's frame", desktop, desktop, -80, {4, 200, 1323, height}, {30, 4, 4, 4}},
        {"an area narrower than editor and panel with the desktop's frame", wide, {60, 0, 1200, 1080}, 300,
         {64, 200, 1192, height}, {30, 4, 4, 4}},
        {"an area narrower than editor and panel", wide, {60, 0, 1200, 1080}, 300, {60, 200, 1200, height}, {}},
        {"an area narrower than the smallest window", {0, 0, 600, 800}, {0, 0, 600, 800}, 100, {0, 200, 643, height}, {}},
    };
    kit::EventInjector input(window());
    // Presses the shortcut and then waits out the whole animation, so each call leaves the window
    // at rest.
    const auto toggle = [&] {
        input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
        advance(shown);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Screen, area and margins are set before the window is placed, since the growth is worked
        // out from them at the toggle.
        kit::Screen::setMainFrame(row.screen);
        kit::Screen::setMainVisibleFrame(row.visible);
        window().setFrameMargins(row.frameMargins);
        window().setFrameOrigin({row.left, 200});
        toggle();
        ASSERT_TRUE(container->isLibrarianVisible());
        EXPECT_EQ(window().frame(), row.expected);
        // The panel takes its width; the editor the rest.
        const auto librarianArea = container->librarianContainerView.lock();
        const auto editorArea = container->editorContainerView.lock();
        ASSERT_TRUE(librarianArea && editorArea);
        // The panel sits at the right end. In a window of 1323 it starts at 1000; in one of 1200
        // it starts at 877 and the editor is left with 877.
        EXPECT_EQ(librarianArea->frame(), (kit::Rect{row.expected.width() - 323, 0, 323, height}));
        EXPECT_EQ(editorArea->frame().width(), row.expected.width() - 323);
        toggle();
        ASSERT_FALSE(container->isLibrarianVisible());
        // The old left edge comes back exactly, even where it lay off the area, as with -80 or
        // 1500: hiding undoes the move and does not fit the window to the area again.
        EXPECT_EQ(window().frame(), (kit::Rect{row.left, 200, 1000, height}));
    }

    // Moved along while the panel shows: the window gives back the width it grew by and keeps its
    // new left edge.
    kit::Screen::setMainFrame(desktop);
    window().setFrameMargins({});
    window().setFrameOrigin({300, 200});
    toggle();
    // 300 + 1323 = 1623 passes the edge at 1600, so the window has moved left by 23.
    ASSERT_EQ(window().frame().minX(), 277);
    // Stands for a user's drag. The remembered left edge of 300 no longer applies after it, so
    // hiding changes the width alone.
    window().setFrameOrigin({150, 260});
    toggle();
    EXPECT_EQ(window().frame(), (kit::Rect{150, 260, 1000, height}));

    // Shown again before the panel has gone: the window grows once and gives the room back once.
    window().setFrameOrigin({500, 200});
    toggle();
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    advance(shown / 2);
    toggle();
    ASSERT_TRUE(container->isLibrarianVisible());
    EXPECT_EQ(window().frame(), (kit::Rect{277, 200, 1323, height}));
    toggle();
    EXPECT_EQ(window().frame(), (kit::Rect{500, 200, 1000, height}));
}

// A click beside the field ends the edit and has the toolbar send the preset name, but only if an
// edit was going on.
TEST_F(MainContainerTest, ClickOnTheBackgroundEndsTheNameEdit) {
    launch(true);
    syncOffline();
    auto field = kit::make<kit::TextField>("My Tone");
    field->setFrame({10, 10, 200, 22});
    toolbar->view()->addSubview(field);
    kit::EventInjector input(window());
    const kit::Point background{500, 200};

    // Without an edit nothing is sent.
    log.clear();
    input.click(background);
    EXPECT_TRUE(log.empty());

    window().makeFirstResponder(field.get());
    // Focusing a text field hands the focus to a field editor; this confirms that an edit really
    // runs before the click.
    ASSERT_TRUE(dynamic_cast<kit::FieldEditor*>(window().firstResponder()));
    input.click(background);
    EXPECT_EQ(log, (Log{"QorToolbar sends the preset name"}));
    // The window itself has the focus again, so the edit has ended and the name was not merely
    // sent.
    EXPECT_EQ(window().firstResponder(), &window());
}

TEST_F(MainContainerTest, ClosingTheMainWindowClosesTheSystemWindow) {
    launch(true);
    syncOffline();
    // The container gets this window by asking the toolbar for its controller, so it is set on the
    // scripted toolbar after the build.
    toolbar->systemWindow = kit::make<SystemWindowController>(kit::make<kit::Window>(kit::Rect{0, 0, 300, 200}));
    toolbar->systemWindow->showWindow(nullptr);
    ASSERT_TRUE(toolbar->systemWindow->window()->isVisible());
    // Uses the close button so that the close runs through the window's own handling, where the
    // container acts as its delegate.
    window().closeButton()->performClick();
    pump();
    EXPECT_FALSE(toolbar->systemWindow->window()->isVisible());
}

TEST_F(MainContainerTest, NoMainWindowWhenShownIsReported) {
    // This container is in no window, so when told that it has appeared it finds none whose
    // delegate it could become. It has to report that and carry on.
    auto loose = kit::make<MainContainerViewController>();
    captureStandardOutput();
    loose->viewDidAppear();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!QorDozore.MainContainerViewController: Failed to set ourselves as the main window's delegate. This "
              "will prevent the ability to close the SystemView, if open, on app exit!!!\n");
}

TEST_F(MainContainerTest, ScreenshotsOfTheStart) {
    // Placed before the launch so that a skipped run opens no window.
    SKIP_RENDERING_UNDER_TSAN();
    launch(false);
    kit::saveScreenshot(window(), "agreement");
    // Ordering the window out is enough here: without the agreement no engine was started and the
    // container was not registered, so closeLaunch has nothing more to undo.
    window().orderOut();

    for (int64_t model : {0x240002, 0x240003}) {
        launch(true, model);
        kit::saveScreenshot(window(), model == 0x240003 ? "creating-engine-acoustic" : "creating-engine-standard");
        closeLaunch();
    }
}

}  // namespace
}  // namespace maincontainer
