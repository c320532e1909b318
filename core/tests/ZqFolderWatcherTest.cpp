/*
 * Checks how folders are registered with ZqFolderWatcher, how it starts and stops, and which
 * listener hears of a change. A Recorder stands in as listener and notes the folder and context of
 * each call. Changes reach it in two ways: by running the main queue, or synchronously when stop()
 * delivers what is pending. The listeners are declared before the watcher, so they are destroyed
 * after it and outlive every registration that points to them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "MainQueue.h"
#include "ScopedTimeScale.h"
#include "TempFolder.h"
#include "ZqFolderWatcher.h"
#include "ZqTime.h"

using namespace std::chrono_literals;

namespace {

// Copies the folder's text and the context out of the notification, so the notes stay valid when a
// registration is removed later. The optional hook lets a test act from within the call.
struct Recorder : IZqFolderWatchListener {
    std::vector<std::pair<std::string, uint32_t>> calls;
    std::function<void(const ZqFolderWatcher::Watch&)> also;
    void onFolderChanged(const ZqFolderWatcher::Watch& watch, uint32_t context) override {
        calls.emplace_back(watch.folder.text(), context);
        // The call is noted before the hook runs, so the hook may change the registrations without
        // losing the entry. Calling an empty std::function would throw, hence the test.
        if (also) {
            also(watch);
        }
    }
};

ZqString text(const std::string& value) {
    return ZqString(value.c_str());
}

}  // namespace

TEST(ZqFolderWatcher, keepsOneRegistrationPerFolderAndRemovesByFolderOrContext) {
    zqtest::TempFolder root;
    const std::string a = root.path().string() + "/a";
    std::filesystem::create_directories(a);
    Recorder listener;
    ZqFolderWatcher watcher;

    // Added with a trailing slash and looked up below both with and without it: the two spellings
    // name one registration.
    EXPECT_EQ(watcher.addFolder(text(a + "/"), &listener, 5), 0);
    // 2 means that the folder is already registered. The first registration stays as it was:
    // context 5 is still found and 6 is not.
    EXPECT_EQ(watcher.addFolder(text(a), &listener, 6), 2);
    EXPECT_EQ(watcher.findFolder(text(a)), 0);
    EXPECT_EQ(watcher.findFolder(text(a + "/")), 0);
    EXPECT_EQ(watcher.findContext(5), 0);
    EXPECT_EQ(watcher.findContext(6), -1);
    EXPECT_FALSE(watcher.isRunning());

    // The parent of a registered folder is a registration of its own, and it may reuse context 5,
    // since contexts need not be unique.
    EXPECT_EQ(watcher.addFolder(text(root.path().string()), &listener, 5), 0);
    // A folder that does not exist can be registered, and the start below succeeds all the same.
    EXPECT_EQ(watcher.addFolder("/nonexistent/c", &listener, 9), 0);
    EXPECT_EQ(watcher.start(), 0);
    // Starting a watcher that already runs returns 2 and is otherwise harmless to its
    // registrations, which are still found by the calls below.
    EXPECT_EQ(watcher.start(), 2);
    // Context 5 names two registrations: the first one goes.
    EXPECT_EQ(watcher.removeByContext(5), 0);
    EXPECT_EQ(watcher.findFolder(text(a)), -1);
    // Indexes move up after a removal: the list was a, root, /nonexistent/c, so with a gone the
    // root is at 0.
    EXPECT_EQ(watcher.findContext(5), 0);
    // -103 is the answer when no registration matches, for a context as well as for a folder.
    EXPECT_EQ(watcher.removeByContext(42), -103);
    EXPECT_EQ(watcher.removeFolder(text(a)), -103);
    EXPECT_EQ(watcher.removeFolder("/nonexistent/c/"), 0);
    EXPECT_EQ(watcher.removeByContext(5), 0);
    // Without folders it keeps running and makes a stream again for the next folder.
    EXPECT_TRUE(watcher.isRunning());
    EXPECT_EQ(watcher.addFolder(text(a), &listener, 1), 0);
    EXPECT_TRUE(watcher.isRunning());
    EXPECT_EQ(watcher.stop(), 0);
    EXPECT_FALSE(watcher.isRunning());
}

TEST(ZqFolderWatcher, startWithoutFoldersRunsAndAddingMakesTheStream) {
    zqtest::TempFolder root;
    Recorder listener;
    ZqFolderWatcher watcher;
    EXPECT_EQ(watcher.start(), 0);
    EXPECT_TRUE(watcher.isRunning());
    EXPECT_EQ(watcher.addFolder(text(root.path().string()), &listener, 3), 0);
    // The file is written after the folder was added to the running watcher, so the change falls
    // into the time of the new stream.
    root.write("f", "x");
    // Stopping delivers what the stream has seen, synchronously.
    watcher.stop();
    // A single change to a single registration gives exactly one call.
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair(root.path().string(), 3u));
}

TEST(ZqFolderWatcher, deliversARealChangeOnThePumpedMainQueue) {
    // One second times 0.05 is 50 ms. The scale is set before the watcher is created and stays in
    // force until after it is destroyed.
    zqtest::ScopedTimeScale fast(0.05);  // shrinks the one-second latency
    zqtest::TempFolder root;
    const std::string base = root.path().string();
    // The names b, bc and bd share a beginning on purpose: comparing paths as plain text would
    // take /a/bc for something inside /a/b.
    std::filesystem::create_directories(base + "/a/b/deep");
    std::filesystem::create_directories(base + "/a/bc");
    std::filesystem::create_directories(base + "/a/bd");
    Recorder listener;
    ZqFolderWatcher watcher;
    ASSERT_EQ(watcher.addFolder(text(base + "/a/b"), &listener, 1), 0);
    ASSERT_EQ(watcher.addFolder(text(base + "/a/bd"), &listener, 2), 0);
    ASSERT_EQ(watcher.start(), 0);

    // The new file lies two levels below /a/b, so the call also shows that the whole tree is
    // watched and not just its top folder.
    root.write("a/b/deep/new.txt", "1");
    root.write("a/bc/other.txt", "2");
    auto& mainQueue = zq::dispatch::MainQueue::shared();
    // Ends at the first call, or after 100 rounds of 20 ms, so a missing notification fails the
    // test instead of blocking it.
    for (int round = 0; round < 100 && listener.calls.empty(); ++round) {
        mainQueue.waitAndRun(20ms);
    }
    // Only the registration whose tree changed; /a/bc is not inside /a/b.
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair(base + "/a/b", 1u));
}

TEST(ZqFolderWatcher, listenersMayChangeRegistrationsWhileNotified) {
    zqtest::TempFolder root;
    const std::string base = root.path().string();
    std::filesystem::create_directories(base + "/one");
    std::filesystem::create_directories(base + "/two");
    Recorder first;
    Recorder second;
    ZqFolderWatcher watcher;
    ASSERT_EQ(watcher.addFolder(text(base + "/one"), &first, 1), 0);
    ASSERT_EQ(watcher.addFolder(text(base + "/two"), &second, 2), 0);
    // The first listener holds two registrations, /one and their common parent, so its hook can
    // run more than once for the changes below.
    ASSERT_EQ(watcher.addFolder(text(base), &first, 3), 0);
    ASSERT_EQ(watcher.start(), 0);
    // The first call removes the registration of /two and adds a new one.
    bool changed = false;
    first.also = [&](const ZqFolderWatcher::Watch&) {
        // std::exchange() returns the old value while setting the flag, so the registrations are
        // changed on the first call and left alone afterwards.
        if (std::exchange(changed, true)) {
            return;
        }
        // /two goes while its own change is still waiting to be delivered. Its listener must hear
        // nothing, which the empty call list confirms below.
        EXPECT_EQ(watcher.removeFolder(text(base + "/two")), 0);
        EXPECT_EQ(watcher.addFolder(text(base + "/three"), &second, 4), 0);
    };
    root.write("one/x", "1");
    root.write("two/y", "1");
    watcher.stop();
    EXPECT_TRUE(second.calls.empty());
    // At least one and not an exact number, since both registrations of this listener cover the
    // changed files.
    EXPECT_GE(first.calls.size(), 1u);
    // After the removal and the addition the order is /one, the parent, /three, which puts the new
    // one at index 2.
    EXPECT_EQ(watcher.findFolder(text(base + "/three")), 2);
    EXPECT_EQ(watcher.findFolder(text(base + "/two")), -1);
}
