/*
 * Connects the registry's typed parameter calls to the integrator and brings the bridge up in a
 * fixed order. Both ways of making a bridge construct it under a shared_ptr first and then run
 * attachAndStart, which hooks it to the registry, begins the catalogue and starts the integrator.
 * After that a setter or getter turns its IDs into ZqString and forwards on the caller's thread.
 * Dictionary calls go to the command and composite-read methods instead. The registry is both the
 * caller of these methods and, held weakly, the sink for values coming back.
 */
#include "APIV3Engine.h"

#include <mutex>
#include <utility>

#include "APIV3EngineEventDelegate.h"
#include "APIV3EngineIntegrator.h"
#include "AppDataModel.h"
#include "Bundle.h"
#include "ParamValueServer.h"
#include "Utf8Text.h"
#include "ZqFileSystem.h"

namespace {

using utf8text::bytes;

// The length is not passed on, so a text ends at its first zero byte: "ab", a zero byte and "cd"
// arrive as "ab".
ZqString byteString(const std::string& text) {
    return ZqString(text.c_str());
}

constexpr int64_t kUnsupported = static_cast<int64_t>(EngineInterfaceError::Unsupported);

}  // namespace

// Members are built in the header's declaration order, not the order written here: the sink, the
// event delegate, then the integrator, which takes the delegate's raw pointer. The sink is copied
// first and moved only at its last use. Attaching to the registry can't happen here, because
// shared_from_this needs an owning shared_ptr.
APIV3Engine::APIV3Engine(std::weak_ptr<ParamValueSetInterposerDelegate> sink,
                         BridgeServices services)
    : sink_(sink),
      engineEventDelegate_(std::make_unique<APIV3EngineEventDelegate>(std::move(sink))),
      engineIntegrator_(std::make_unique<APIV3EngineIntegrator>(engineEventDelegate_.get(),
                                                                std::move(services))) {}

// Defined here because the header only forward-declares both owned types, and unique_ptr needs
// them complete to delete them.
APIV3Engine::~APIV3Engine() {
    // The integrator pushes through the event delegate until its tear-down has ended.
    engineIntegrator_.reset();
    // Only now may the delegate go, as the integrator held its raw pointer.
    engineEventDelegate_.reset();
}

std::shared_ptr<APIV3Engine> APIV3Engine::sharedInstance() {
    // The default services are built on each call and dropped again when the bridge already
    // exists.
    return sharedInstance(BridgeServices::defaults());
}

std::shared_ptr<APIV3Engine> APIV3Engine::sharedInstance(BridgeServices services) {
    // Re-entrant: whatever runs during the creation on this thread (a container brought up to
    // date by the registry, say) gets the instance stored before anything was attached.
    static std::recursive_mutex lock;
    // Allocated and never deleted, so the bridge is not torn down by static destructors at exit,
    // when other statics may be gone already.
    static auto* instance = new std::shared_ptr<APIV3Engine>();
    // Held until the start has ended: another thread's first call waits for a started bridge,
    // while a nested call on this thread passes and gets the one stored below.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (*instance != nullptr) {
        return *instance;
    }
    const std::shared_ptr<ParamValueServer>& registry = ParamValueServer::sharedInstance();
    // The constructor is private, so make_shared can't reach it.
    std::shared_ptr<APIV3Engine> engine(new APIV3Engine(registry, std::move(services)));
    *instance = engine;

    ZqString supportFolder;
    ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainUser,
                                   supportFolder);
    // Appended to the user's folder: "/A" becomes "/A/Taloran/Qor Dozore".
    supportFolder.append("/Taloran/Qor Dozore");
    Bundle& bundle = Bundle::main();
    // A bundle without a version entry passes the empty text.
    engine->attachAndStart(registry, AppDataModel::sharedInstance(), bundle.resourcePath(),
                           bytes(supportFolder),
                           bundle.infoValue("CFBundleShortVersionString").value_or(""));
    return engine;
}

std::shared_ptr<APIV3Engine> APIV3Engine::create(const std::shared_ptr<ParamValueServer>& registry,
                                                 AppDataModel& catalogue, BridgeServices services,
                                                 const std::string& resourceFolder,
                                                 const std::string& supportFolder,
                                                 const std::string& version) {
    // Unlike sharedInstance, this takes no lock and stores nothing, so each call makes another
    // bridge.
    std::shared_ptr<APIV3Engine> engine(new APIV3Engine(registry, std::move(services)));
    engine->attachAndStart(registry, catalogue, resourceFolder, supportFolder, version);
    return engine;
}

// The bridge must already be owned by a shared_ptr, or shared_from_this throws std::bad_weak_ptr.
void APIV3Engine::attachAndStart(const std::shared_ptr<ParamValueServer>& registry,
                                 AppDataModel& catalogue, const std::string& resourceFolder,
                                 const std::string& supportFolder, const std::string& version) {
    // Without a registry the engine still starts, but nothing is attached.
    if (registry != nullptr) {
        registry->setParamValueSetDelegate(shared_from_this());
        registry->setParamValueGetDelegate(shared_from_this());
    }
    // The catalogue file is read on a thread of its own while the engine and the device library
    // start here; whoever reads the catalogue first waits for it. The caller's thread (the
    // screens' main thread) is then held only by the start itself.
    catalogue.startBuildingAppDataModel();
    engineIntegrator_->integrate(byteString(resourceFolder), byteString(supportFolder),
                                 byteString(version));
    // Comes last, once the integrator has its folders and version.
    engineIntegrator_->start();
}

std::shared_ptr<ParamValueSetInterposerDelegate> APIV3Engine::getParamValueSetInterposerDelegate()
    const {
    // Null once the registry is gone, so the caller has to check.
    return sink_.lock();
}

int64_t APIV3Engine::setBoolValue(bool value, const std::string& groupID,
                                  const std::string& paramID, bool) {
    // The value comes first in the delegate's interface but last in the integrator's; the other
    // typed setters reorder it the same way.
    return engineIntegrator_->setBoolValue(byteString(groupID), byteString(paramID), value);
}

int64_t APIV3Engine::setIntegerValue(int32_t value, const std::string& groupID,
                                     const std::string& paramID, bool) {
    return engineIntegrator_->setIntegerValue(byteString(groupID), byteString(paramID), value);
}

int64_t APIV3Engine::setFloatValue(float value, const std::string& groupID,
                                   const std::string& paramID, bool) {
    return engineIntegrator_->setFloatValue(byteString(groupID), byteString(paramID), value);
}

int64_t APIV3Engine::setStringValue(const std::string& value, const std::string& groupID,
                                    const std::string& paramID, bool) {
    return engineIntegrator_->setStringValue(byteString(groupID), byteString(paramID),
                                             byteString(value));
}

int64_t APIV3Engine::setStringArrayValue(const PlatformValue::Array&, const std::string&,
                                         const std::string&, bool) {
    return kUnsupported;
}

int64_t APIV3Engine::setDictionaryValue(const PlatformValue::Dictionary& value,
                                        const std::string& groupID, const std::string& paramID,
                                        bool) {
    return performDictionaryCommand(value, groupID, paramID);
}

std::optional<bool> APIV3Engine::getBoolValueForGroupID(const std::string& groupID,
                                                        const std::string& paramID) {
    // The integrator's call demands a status, which nothing reads afterwards.
    int32_t status = 0;
    return engineIntegrator_->getBoolValue(byteString(groupID), byteString(paramID), status);
}

std::optional<int32_t> APIV3Engine::getIntegerValueForGroupID(const std::string& groupID,
                                                              const std::string& paramID) {
    int32_t status = 0;
    return engineIntegrator_->getIntegerValue(byteString(groupID), byteString(paramID), status);
}

std::optional<std::vector<int32_t>> APIV3Engine::getIntArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    int32_t status = 0;
    return engineIntegrator_->getIntArrayValue(byteString(groupID), byteString(paramID), status);
}

std::optional<float> APIV3Engine::getFloatValueForGroupID(const std::string& groupID,
                                                          const std::string& paramID) {
    int32_t status = 0;
    return engineIntegrator_->getFloatValue(byteString(groupID), byteString(paramID), status);
}

std::optional<std::string> APIV3Engine::getStringValueForGroupID(const std::string& groupID,
                                                                 const std::string& paramID) {
    int32_t status = 0;
    std::string text =
        bytes(engineIntegrator_->getStringValue(byteString(groupID), byteString(paramID), status));
    // A byte 0xFF never occurs in UTF-8, so a text holding one answers none.
    if (!utf8text::isValid(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::vector<std::string>> APIV3Engine::getStringArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    int32_t status = 0;
    const std::vector<ZqString> list =
        engineIntegrator_->getStringArrayValue(byteString(groupID), byteString(paramID), status);
    std::vector<std::string> out;
    out.reserve(list.size());
    // Items are repaired, not skipped, so each keeps its index; an empty list answers an empty
    // vector, not none.
    for (const ZqString& item : list) {
        out.push_back(utf8text::withReplacements(bytes(item)));
    }
    return out;
}

std::optional<PlatformValue::Dictionary> APIV3Engine::getDictionaryValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    return readDictionaryValue(groupID, paramID);
}
