/*
 * Exercises an application's life from window opening to termination, along with saved window
 * frames, the opening of addresses and files, web view navigation and a pairing window. Delegates
 * append each callback to a journal, and the tests compare it with an exact list, so a missing,
 * extra or reordered callback fails. Work that needs a running loop is queued on the main queue
 * before run(), while pump() delivers results that arrive later. Some tests replace or write to
 * process-wide objects such as the frame store and resource locator, so the order of steps within
 * a test matters.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Application.h"
#include "BluetoothMidiWindowController.h"
#include "Button.h"
#include "FrameStore.h"
#include "KitFixture.h"
#include "ResourceLocator.h"
#include "TextField.h"
#include "UserDefaults.h"
#include "View.h"
#include "WebView.h"
#include "Window.h"
#include "Workspace.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// Records the termination callbacks and answers from public fields, so a test can change the
// answer between two calls on the same delegate.
class Lifecycle : public ApplicationDelegate {
public:
    std::vector<std::string> journal;
    TerminateReply reply = TerminateReply::terminateNow;
    bool quitAfterLastWindow = false;
    TerminateReply applicationShouldTerminate(Application&) override {
        journal.push_back("should terminate");
        return reply;
    }
    void applicationWillTerminate(Application&) override { journal.push_back("will terminate"); }
    bool applicationShouldTerminateAfterLastWindowClosed(Application&) override {
        journal.push_back("after last window?");
        return quitAfterLastWindow;
    }
};

class TempFolderForDefaults {
public:
    TempFolderForDefaults() {
        std::string pattern = (fs::temp_directory_path() / "kit-defaults-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters, so it needs the mutable buffer
        // of a local string.
        path = mkdtemp(pattern.data());
    }
    ~TempFolderForDefaults() {
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

class LifeCycleTest : public KitFixture {
protected:
    std::shared_ptr<Lifecycle> delegate = std::make_shared<Lifecycle>();
};

TEST_F(LifeCycleTest, terminateAsksAnnouncesAndEndsTheLoop) {
    Application& application = Application::shared();
    application.setDelegate(delegate);
    // Queued before run() so that both terminate calls happen inside the loop. Capturing locals by
    // reference works because run() returns in this same scope, after the second call is accepted.
    mainQueue().async([&] {
        delegate->reply = TerminateReply::terminateCancel;
        application.terminate(nullptr);  // refused: the loop goes on
        EXPECT_TRUE(application.isRunning());
        delegate->reply = TerminateReply::terminateNow;
        application.terminate(nullptr);
    });
    application.run();
    EXPECT_FALSE(application.isRunning());
    // The cancelled call stops after the question. Only the accepted one goes on to the
    // announcement, hence two questions and one "will terminate".
    EXPECT_EQ(delegate->journal, (std::vector<std::string>{"should terminate", "should terminate", "will terminate"}));
}

TEST_F(LifeCycleTest, theLastWindowClosingQuitsWhenTheDelegateSaysSo) {
    Application& application = Application::shared();
    application.setDelegate(delegate);
    auto main = make<Window>(Rect{0, 0, 100, 100});
    auto other = make<Window>(Rect{0, 0, 100, 100});
    // The first window created counts as the main one before either is shown, and the list keeps
    // creation order.
    EXPECT_EQ(application.mainWindow(), main.get());
    EXPECT_EQ(Application::windows(), (std::vector<Window*>{main.get(), other.get()}));
    main->makeKeyAndOrderFront();
    other->orderFront();
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits);
        delegate->journal.clear();
        delegate->quitAfterLastWindow = quits;
        // Both windows were closed by the previous pass, so each pass has to bring them back.
        main->makeKeyAndOrderFront();
        other->orderFront();
        bool runningWithOneOpen = false;
        bool runningWithNoneOpen = false;
        mainQueue().async([&] {
            other->close();  // the main window is still open
            runningWithOneOpen = application.isRunning();
            main->close();
            runningWithNoneOpen = application.isRunning();
            // When the delegate declines, closing the last window leaves the loop running, and
            // run() would not return without this call.
            if (!quits) application.terminate(nullptr);
        });
        application.run();
        EXPECT_TRUE(runningWithOneOpen);
        EXPECT_EQ(runningWithNoneOpen, !quits);
        // The journal is the same in both passes. The question comes once, from closing the second
        // window, and the other two entries come from the automatic quit when quits is true or
        // from the explicit terminate when it is false.
        EXPECT_EQ(delegate->journal,
                  (std::vector<std::string>{"after last window?", "should terminate", "will terminate"}));
    }
}

TEST_F(LifeCycleTest, framesAreSavedByNameAndStoredOnesAreChecked) {
    const std::string key = "NSWindow Frame Main Application Window";
    auto window = make<Window>(Rect{100, 200, 1000, 548});
    // Naming the window stores its current frame at once under the prefixed key, as x, y, width
    // and height. Later moves are stored without a further call.
    window->setFrameAutosaveName("Main Application Window");
    EXPECT_EQ(FrameStore::shared().read(key), "100 200 1000 548");
    window->setFrameOrigin({120, 210.5});
    EXPECT_EQ(FrameStore::shared().read(key), "120 210.5 1000 548");

    auto again = make<Window>(Rect{0, 0, 10, 10});
    // A frame already stored under the name wins over the window's own, so 0 0 10 10 is replaced
    // rather than saved.
    again->setFrameAutosaveName("Main Application Window");
    EXPECT_EQ(again->frame(), (Rect{120, 210.5, 1000, 548}));

    // Each string is bad in its own way: no numbers, too few, a negative width, a value that is
    // not a number, a huge width, and one number too many. Each must leave the frame alone and log
    // exactly one line.
    for (const char* stored : {"abc", "1 2 3", "0 0 -5 10", "nan 0 10 10", "0 0 1e9 10", "1 2 3 4 5"}) {
        SCOPED_TRACE(stored);
        clearDebugLines();
        FrameStore::shared().write("NSWindow Frame Odd", stored);
        auto odd = make<Window>(Rect{5, 6, 7, 8});
        EXPECT_FALSE(odd->setFrameUsingName("Odd"));
        EXPECT_EQ(odd->frame(), (Rect{5, 6, 7, 8}));
        EXPECT_EQ(debugLines().size(), 1u);
    }
    // The user defaults keep them between runs.
    {
        // Declared first so that it is destroyed last, after the defaults objects that use its
        // folder.
        TempFolderForDefaults temp;
        UserDefaults defaults((temp.path / "UserDefaults.plist").string());
        FrameStore::setShared(std::make_shared<DefaultsFrameStore>(defaults));
        auto saved = make<Window>(Rect{1, 2, 300, 400});
        saved->setFrameAutosaveName("Main Application Window");
        // Takes the defaults-backed store out of use before the block ends, so the writes below do
        // not go through defaults whose folder is gone.
        FrameStore::setShared(std::make_shared<MemoryFrameStore>());
        // A second object on the same path has to find the value in the file, which shows that
        // saving the frame reached the disk.
        UserDefaults reread((temp.path / "UserDefaults.plist").string());
        EXPECT_EQ(reread.stringForKey(key), "1 2 300 400");
    }

    // Off every screen: moved onto the main one, size kept.
    FrameStore::shared().write("NSWindow Frame Gone", "5000 -3000 400 300");
    auto gone = make<Window>(Rect{0, 0, 10, 10});
    EXPECT_TRUE(gone->setFrameUsingName("Gone"));
    // On a 1920 by 1080 screen, x is pulled back to 1920 - 400 = 1520 and y is raised from -3000
    // to 0.
    EXPECT_EQ(gone->frame(), (Rect{1520, 0, 400, 300}));

    // The system window: the main window's origin, 763 x 154, then centred.
    auto system = make<Window>(Rect{0, 0, 10, 10});
    system->setFrame({window->frame().origin, {763, 154}}, true);
    system->center();
    // Centring replaces the origin and keeps the size, giving 578.5 and 463. The odd width leaves
    // a half point that is not rounded away.
    EXPECT_EQ(system->frame(), (Rect{(1920 - 763) / 2.0, (1080 - 154) / 2.0, 763, 154}));
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kit-resources-XXXXXX").string();
        // Resolves links in the temporary directory's own path, so the paths and URLs built from
        // it contain none.
        path = fs::canonical(mkdtemp(pattern.data()));
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST_F(LifeCycleTest, theWorkspaceOpensOnlyWebAddressesAndResourceFiles) {
    TempFolder temp;
    fs::create_directories(temp.path / "resources" / "html");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(temp.path / "resources" / "html" / "manual.html") << "<p>x</p>";
    std::ofstream(temp.path / "secret.txt") << "x";
    // The link's path lies inside the resource folder but its target does not, so comparing path
    // text alone would accept it.
    fs::create_symlink(temp.path / "secret.txt", temp.path / "resources" / "link.txt");
    ResourceLocator::setShared(std::make_shared<FolderResourceLocator>((temp.path / "resources").string()));

    for (const char* text : {"http://example.com/a", "https://example.com/b", "mailto:help@example.com"}) {
        EXPECT_TRUE(Workspace::shared().openURL(*Url::fromString(text))) << text;
    }
    for (const char* text : {"file:///etc/passwd", "javascript:alert(1)", "custom://x"}) {
        EXPECT_FALSE(Workspace::shared().openURL(*Url::fromString(text))) << text;
    }
    EXPECT_FALSE(Url::fromString(""));
    const std::string resources = (temp.path / "resources").string();
    EXPECT_TRUE(Workspace::shared().openFile(resources + "/html/manual.html"));
    // This path begins with the resource folder yet climbs out of it. The next two are refused as
    // a link leading outside and as a folder rather than a file.
    EXPECT_FALSE(Workspace::shared().openFile(resources + "/../secret.txt"));
    EXPECT_FALSE(Workspace::shared().openFile(resources + "/link.txt"));
    EXPECT_FALSE(Workspace::shared().openFile(resources + "/html"));
    // Only accepted requests reach the opener, in call order, and a file arrives there as a file
    // URL.
    EXPECT_EQ(urlOpener().opened, (std::vector<std::string>{"http://example.com/a", "https://example.com/b",
                                                            "mailto:help@example.com",
                                                            Url::fileURL(resources + "/html/manual.html").absoluteString()}));
}

// Sends activated links to the workspace and cancels them in the view, whether or not the
// workspace opens them. Other navigation is allowed.
class Policy : public NavigationDelegate {
public:
    std::vector<std::string> journal;
    NavigationPolicy decidePolicy(WebView&, const NavigationAction& action) override {
        journal.push_back((action.type == NavigationType::other ? "other " : "link ") +
                          (action.url ? action.url->absoluteString() : std::string("none")));
        if (action.type == NavigationType::linkActivated && action.url) {
            Workspace::shared().openURL(*action.url);
            return NavigationPolicy::cancel;
        }
        return NavigationPolicy::allow;
    }
    void didFinishNavigation(WebView&) override { journal.push_back("finished"); }
    void didFailNavigation(WebView&, const std::string&) override { journal.push_back("failed"); }
};

TEST_F(LifeCycleTest, theWebViewKeepsToLocalPagesAndHandsWebLinksOn) {
    TempFolder temp;
    fs::create_directories(temp.path / "html" / "img");
    std::ofstream(temp.path / "html" / "terms.html") << "<p>Terms</p>";
    std::ofstream(temp.path / "html" / "img" / "logo.png") << "x";
    std::ofstream(temp.path / "outside.png") << "x";
    auto web = make<WebView>(Rect{0, 0, 500, 500});
    auto policy = std::make_shared<Policy>();
    web->setNavigationDelegate(policy);
    const Url page = Url::fileURL((temp.path / "html" / "terms.html").string());
    // The second argument is the folder the page may load resources from, which the allowsResource
    // checks below depend on.
    web->loadFileURL(page, Url::fileURL((temp.path / "html").string()));
    pump();
    EXPECT_EQ(policy->journal, (std::vector<std::string>{"other " + page.absoluteString(), "finished"}));
    ASSERT_EQ(webBackend().loads.size(), 1u);
    EXPECT_EQ(webBackend().loads[0].html, "<p>Terms</p>");

    policy->journal.clear();
    EXPECT_EQ(web->linkActivated(*Url::fromString("https://example.com/privacy")), NavigationPolicy::cancel);
    for (const char* text : {"file:///etc/passwd", "javascript:alert(1)", "custom://x"}) {
        EXPECT_EQ(web->linkActivated(*Url::fromString(text)), NavigationPolicy::cancel);
    }
    // The three other links left no entry, so the web view cancelled them itself without asking
    // the policy.
    EXPECT_EQ(policy->journal, (std::vector<std::string>{"link https://example.com/privacy"}));
    EXPECT_EQ(urlOpener().opened, (std::vector<std::string>{"https://example.com/privacy"}));

    EXPECT_TRUE(web->allowsResource(Url::fileURL((temp.path / "html" / "img" / "logo.png").string())));
    EXPECT_FALSE(web->allowsResource(Url::fileURL((temp.path / "html" / ".." / "outside.png").string())));
    EXPECT_FALSE(web->allowsResource(*Url::fromString("https://example.com/x.png")));
    web->loadHTMLString("<p>remote terms</p>", Url::fromString("https://example.com/"));
    // Loading a string with a web base address withdraws the earlier folder access, so the image
    // allowed a moment ago is now refused.
    EXPECT_FALSE(web->allowsResource(Url::fileURL((temp.path / "html" / "img" / "logo.png").string())));

    // Delivers what the string load still has pending before the journal is cleared, so the next
    // comparison sees only the new request.
    pump();
    policy->journal.clear();
    web->load({*Url::fromString("https://example.com/terms"), 10});
    // The policy is asked inside load() itself, whereas the failure is reported only once pump()
    // runs, even though the policy allowed the request.
    EXPECT_EQ(policy->journal, (std::vector<std::string>{"other https://example.com/terms"}));
    pump();
    EXPECT_EQ(policy->journal.back(), "failed");

    webBackend().height = 812;
    double height = 0;
    web->documentHeight([&](double h) { height = h; });
    EXPECT_EQ(height, 0);  // never inside the call
    pump();
    EXPECT_EQ(height, 812);
}

TEST_F(LifeCycleTest, thePairingStandInShowsItsSentence) {
    auto pairing = make<BluetoothMidiWindowController>();
    EXPECT_FALSE(pairing->isVisible());
    pairing->showWindow(nullptr);
    EXPECT_TRUE(pairing->isVisible());
    bool found = false;
    for (const auto& view : pairing->window()->contentView()->subviews()) {
        if (auto* label = dynamic_cast<TextField*>(view.get())) {
            found = found || label->stringValue() == "Bluetooth LE MIDI pairing is not available on this system.";
        }
    }
    EXPECT_TRUE(found);
    pairing->close();
    EXPECT_FALSE(pairing->isVisible());
    // Shows the closed window again, so the final check can pass only if a button closes it.
    pairing->orderFrontRegardless();
    EXPECT_TRUE(pairing->isVisible());
    // Its OK button closes it.
    for (const auto& view : pairing->window()->contentView()->subviews()) {
        if (auto* ok = dynamic_cast<Button*>(view.get())) {
            // Reopens the window before each button found is clicked, so the closing is that
            // click's doing.
            pairing->window()->makeKeyAndOrderFront();
            ok->performClick();
        }
    }
    EXPECT_FALSE(pairing->isVisible());
}

}  // namespace
}  // namespace kit
