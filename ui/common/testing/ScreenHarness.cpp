/*
 * Builds a private environment for a screen test and takes it down again. The constructor swaps
 * process-wide state (an environment variable, the standard defaults, the resource path and
 * locator, the support folder) for versions below the test's folder, and the destructor puts back
 * or clears each one. Between them, settle alternates the main and background queues until neither
 * hands the other work.
 */
#include "ScreenHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "Bundle.h"
#include "ConcurrentQueue.h"
#include "PlatformUtils.h"
#include "ResourceLocator.h"

namespace {

constexpr int settleRounds = 1000;

}  // namespace

ScreenHarness::EnvironmentVariable::EnvironmentVariable(const char* variable,
                                                        const std::string& value)
    : name(variable) {
    if (const char* old = std::getenv(name)) before = old;
    setenv(name, value.c_str(), 1);
}

ScreenHarness::EnvironmentVariable::~EnvironmentVariable() {
    // A variable that was unset before is removed, since an empty value is not the same as none.
    if (before)
        setenv(name, before->c_str(), 1);
    else
        unsetenv(name);
}

// Members are initialised in their declared order: the folder exists before the variable names it,
// and the variable is set before standardPath is asked for the store's place.
ScreenHarness::ScreenHarness()
    : configHome_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
      defaults_(std::make_unique<UserDefaults>(UserDefaults::standardPath())),
      shared_(mainQueue(), folder_.path() / "Documents"),
      background_("ScreenHarness.background", clock()) {
    previousDefaults_ = UserDefaults::replaceStandard(defaults_.get());
    std::filesystem::create_directories(resourceFolder());
    std::filesystem::create_directories(documentsFolder());
    Bundle::main().setResourcePath(resourceFolder().string());
    kit::ResourceLocator::setShared(std::make_shared<kit::BundleResourceLocator>());
    PlatformUtils::setApplicationDocumentsDirectory(folder_.path() / "Application Support" /
                                                    "Corvalt");
    bridge_->attach(shared_.registry());
}

ScreenHarness::~ScreenHarness() {
    // An open capture would leave standard output redirected for the tests that follow.
    if (capturing_) capturedStandardOutput();
    bridge_->detach();
    PlatformUtils::setApplicationDocumentsDirectory({});
    kit::ResourceLocator::setShared(std::make_shared<kit::NoResourceLocator>());
    Bundle::main().setResourcePath("");
    // The earlier store returns before the member defaults_ is destroyed, so the standard store
    // never points at a dead object.
    UserDefaults::replaceStandard(previousDefaults_);
}

void ScreenHarness::drainGlobalQueue() {
    std::promise<void> done;
    auto finished = done.get_future();
    // The barrier runs after the work queued before it; later work is not waited for. Calling this
    // from a block on the global queue would wait for itself.
    zq::dispatch::ConcurrentQueue::global().barrierAsync([&done] { done.set_value(); });
    finished.wait();
}

void ScreenHarness::settle() {
    for (int round = 0; round < settleRounds; ++round) {
        // Read before the first pump, so a background job that finishes at any point in the round
        // forces another round.
        const std::size_t before = background_.finishedCount();
        pump();
        // While the background works, the main queue keeps running what it is handed.
        while (!background_.waitUntilIdle(std::chrono::milliseconds(5))) pump();
        // Settled when the background ran nothing that could have handed the main queue work.
        if (background_.finishedCount() == before) return;
    }
    ADD_FAILURE() << "the main and background queues did not settle in " << settleRounds
                  << " rounds";
}

std::string ScreenHarness::writeResource(const std::string& name, const std::string& bytes) const {
    return folder_.write("Resources/" + name, bytes);
}

void ScreenHarness::buildCatalog(const std::filesystem::path& plist, const std::string& name) {
    std::filesystem::copy_file(plist, resourceFolder() / (name + ".plist"),
                               std::filesystem::copy_options::overwrite_existing);
    // googletest allows one capture of standard output at a time. If the test already has one
    // open, it is kept, and the report lines land in that test's buffer.
    const bool wasCapturing = capturing_;
    if (!wasCapturing) captureStandardOutput();
    catalog().buildAppDataModel(name);
    if (!wasCapturing) capturedStandardOutput();
}

void ScreenHarness::captureStandardOutput() {
    if (capturing_) return;
    // Text still buffered by stdio is pushed out first, or it would end up in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    capturing_ = true;
}

std::string ScreenHarness::capturedStandardOutput() {
    if (!capturing_) return {};
    std::fflush(stdout);
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
}
