#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FolderEventStream.h"
#include "MainQueue.h"
#include "TempFolder.h"

using namespace std::chrono_literals;
using zq::dispatch::MainQueue;
using zq::fsevents::FolderEventStream;

namespace {

class FolderEventStreamTest : public ::testing::Test {
protected:
    FolderEventStream makeStream(std::chrono::milliseconds latency = 10s) {
        return FolderEventStream(
            {root.path().string() + "/"}, latency, queue,
            [this](const std::vector<std::string>& batch) { batches.push_back(batch); });
    }
    std::string folder(const std::string& relative = "") const {
        return relative.empty() ? root.path().string() + "/"
                                : root.path().string() + "/" + relative + "/";
    }

    zqtest::TempFolder root;
    MainQueue queue;
    std::vector<std::vector<std::string>> batches;
};

TEST_F(FolderEventStreamTest, flushReportsChangedFoldersAndWatchesNewSubfolders) {
    FolderEventStream stream = makeStream();
    ASSERT_TRUE(stream.start());
    root.write("a.txt", "1");
    root.write("a.txt", "2");
    std::filesystem::create_directory(root.path() / "sub");
    stream.flush();
    ASSERT_EQ(batches.size(), 1u);
    // One entry per folder, however many changes it saw.
    EXPECT_EQ(batches[0], std::vector<std::string>{folder()});

    // The new subfolder is watched: a change inside it names it.
    root.write("sub/b.txt", "x");
    stream.flush();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], std::vector<std::string>{folder("sub")});
    stream.flush();
    EXPECT_EQ(batches.size(), 2u);
}

TEST_F(FolderEventStreamTest, coalescesChangesOverTheLatencyOntoTheQueue) {
    std::filesystem::create_directories(root.path() / "one");
    std::filesystem::create_directories(root.path() / "two");
    FolderEventStream stream = makeStream(300ms);
    ASSERT_TRUE(stream.start());
    root.write("one/x", "1");
    root.write("two/y", "1");
    root.write("one/z", "1");
    std::set<std::string> seen;
    for (int round = 0; round < 100 && seen.size() < 2; ++round) {
        queue.waitAndRun(50ms);
        for (const auto& batch : batches) {
            seen.insert(batch.begin(), batch.end());
        }
    }
    // A loaded machine may spread the three writes over more than one latency window, but a
    // folder never appears twice in one batch and nothing arrives outside the queue.
    ASSERT_FALSE(batches.empty());
    EXPECT_LE(batches.size(), 3u);
    for (const auto& batch : batches) {
        EXPECT_EQ(std::set<std::string>(batch.begin(), batch.end()).size(), batch.size());
    }
    EXPECT_EQ(seen, (std::set<std::string>{folder("one"), folder("two")}));
}

TEST_F(FolderEventStreamTest, followsAMovedSubfolderAndDropsItsOldName) {
    std::filesystem::create_directories(root.path() / "old" / "inner");
    FolderEventStream stream = makeStream();
    ASSERT_TRUE(stream.start());
    std::filesystem::rename(root.path() / "old", root.path() / "new");
    stream.flush();
    batches.clear();
    root.write("new/inner/f", "1");
    stream.flush();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], std::vector<std::string>{folder("new/inner")});
}

TEST_F(FolderEventStreamTest, stopDropsUndeliveredChangesAndTheStreamCanRestart) {
    FolderEventStream stream = makeStream(1ms);
    ASSERT_TRUE(stream.start());
    root.write("a", "1");
    // Let the batch reach the queue, then stop before the queue runs it.
    std::this_thread::sleep_for(50ms);
    stream.stop();
    EXPECT_FALSE(stream.isStarted());
    // Under load one write may have reached the queue as more than one batch; however many
    // tasks are pending, none of them may deliver after the stop.
    queue.runPending();
    EXPECT_TRUE(batches.empty());

    ASSERT_TRUE(stream.start());
    root.write("b", "1");
    stream.flush();
    // With a 1 ms latency the reader may already have closed one batch of the write's events
    // before the flush delivers the rest; every batch names only the watched folder.
    ASSERT_FALSE(batches.empty());
    for (const auto& batch : batches) {
        EXPECT_EQ(batch, std::vector<std::string>{folder()});
    }
}

TEST_F(FolderEventStreamTest, startsWithAFolderThatDoesNotExist) {
    FolderEventStream stream({root.file("missing")}, 10s, queue,
                             [this](const std::vector<std::string>& b) { batches.push_back(b); });
    EXPECT_TRUE(stream.start());
    stream.flush();
    EXPECT_TRUE(batches.empty());
}

}  // namespace
