/*
 * Runs the bridge against a fake editor engine, device library and steps engine, with a real
 * parameter registry and real integrator between them. Values travel two ways: reads and writes go
 * from the bridge through the integrator to the steps engine or editor engine, and pushes go from
 * the integrator through the registry to its containers. The tests follow both paths and check the
 * status codes, the order of start-up and the handling of text that is not valid UTF-8. Most of
 * them use a fixture that builds a new bridge per test; the last one uses the process-wide bridge,
 * so its fakes are never freed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "APIV3Engine.h"
#include "APIV3EngineEventDelegate.h"
#include "APIV3EngineIntegrator.h"
#include "AppDataModel.h"
#include "Bundle.h"
#include "FakeDeviceLib.h"
#include "FakeEditorLibrarian.h"
#include "FakeStepsUpdateEngine.h"
#include "ParamValueServer.h"
#include "RecordingContainer.h"
#include "TempFolder.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

ZqVariant deviceInfo(uint32_t midiId) {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = midiId;
    info["TransportType"] = uint32_t{5};
    return info;
}

// A screen object that, when the registry brings it up to date, reads its values back through
// the registry and lets the test look at the world at that moment.
class ReadingContainer : public ParamValueContainerDelegate {
public:
    // The registry pointer is not owned, so the registry must outlive this object. A probe that
    // captures a test's locals by reference may only run while that test's body is still running.
    ReadingContainer(ParamValueServer* registry, std::function<void()> probe)
        : registry_(registry), probe_(std::move(probe)) {}

    // The probe runs before the reads, so it sees the world as the registry left it. Each update
    // appends four results in a fixed order; a list of exactly four therefore also shows that
    // there was just one update.
    void updateValuesFromEngine() override {
        probe_();
        read.push_back(registry_->getParamValue("systemState", "engineInterfaceConnectedToDevice",
                                                BoolParamValue{}));
        read.push_back(
            registry_->getParamValue("systemState", "currentDeviceIndex", IntegerParamValue{}));
        read.push_back(
            registry_->getParamValue("systemState", "currentDeviceName", StringParamValue{}));
        read.push_back(registry_->getParamValue("QorGroupGate", "threshold", FloatParamValue{}));
    }
    int64_t set(const std::string&, const std::string&, const ParamValue&, bool) override {
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    // One registered pair is enough to be brought up to date. The other reads name their pairs
    // directly and do not depend on this list.
    std::vector<ParamDef> paramDefs() const override {
        return {{"systemState", "currentDeviceName"}};
    }

    std::vector<std::optional<ParamValue>> read;

private:
    const std::string uuid_ = "reading";
    ParamValueServer* registry_;
    std::function<void()> probe_;
};

class BridgeFacadeTest : public ::testing::Test {
protected:
    BridgeFacadeTest() {
        // The hook fires whenever the bridge asks for the engine, which marks that moment for a
        // test. It is looked up at call time, so a test may replace it after the fixture is built
        // but before make().
        services.engine = [this] {
            onIntegrate();
            return &engine;
        };
        services.createDeviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.deviceLib = [this]() -> IZqDeviceLib* { return &lib; };
    }
    // Creation attaches, integrates and starts in one call, so devices, containers and hooks must
    // be in place beforehand.
    std::shared_ptr<APIV3Engine> make() {
        return APIV3Engine::create(registry, catalogue, services, "/res", support.file("data"),
                                   "3.1");
    }

    // The default does nothing instead of being empty, because calling an empty std::function
    // throws.
    std::function<void()> onIntegrate = [] {};
    // The registry holds the bridge and goes first, so the bridge's tear-down still finds them.
    FakeEditorLibrarian engine;
    // C++ destroys members in reverse order of declaration. Moving this below the registry would
    // destroy it while a bridge still held there could call it.
    zqtest::FakeDeviceLib lib;
    zqtest::TempFolder support;
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    AppDataModel catalogue;
    BridgeServices services;
};

// Two hooks write into one list, the registry's update and the request for the engine, so the
// order of the entries is the order of the start-up steps.
TEST_F(BridgeFacadeTest, creationAttachesToTheRegistryThenBuildsTheCatalogueThenStarts) {
    // The catalogue comes from the main bundle's "AssetDefs.plist".
    zqtest::TempFolder resources;
    resources.write("AssetDefs.plist",
                    zqtest::TempFolder::read(std::string(BRIDGE_CATALOG_TESTDATA) + "/lookup.plist"));
    // The main bundle is shared by the whole process, so the path is cleared again right after
    // creation; otherwise later tests would look in a deleted temporary folder.
    Bundle::main().setResourcePath(resources.path().string());
    lib.setDevice(7, deviceInfo(0x240001));

    std::vector<std::string> seen;
    auto early = std::make_shared<ReadingContainer>(registry.get(), [&] {
        seen.push_back(std::string("sync: set delegate ") +
                       (registry->paramValueSetDelegate() ? "yes" : "no") + ", catalogue " +
                       std::to_string(catalogue.theAppDataModel().size()) + ", engine calls " +
                       std::to_string(engine.calls().size()));
    });
    // Registered before the bridge exists, yet the only update expected below already sees the
    // delegate. Registering alone thus triggers no update; attaching the bridge does.
    registry->registerContainer(early);
    onIntegrate = [&] {
        // The comparison gives a bool, which std::to_string prints as "1" or "0", so the expected
        // text does not depend on how many entries the catalogue has.
        seen.push_back("integrate: catalogue " +
                       std::to_string(catalogue.theAppDataModel().size() > 0));
    };

    auto bridge = make();
    Bundle::main().setResourcePath("");

    EXPECT_EQ(seen, (std::vector<std::string>{"sync: set delegate yes, catalogue 0, engine calls 0",
                                              "integrate: catalogue 1"}));
    EXPECT_EQ(registry->paramValueSetDelegate(), bridge);
    EXPECT_EQ(registry->paramValueGetDelegate(), bridge);
    // Before integration every read answers as without an engine.
    EXPECT_EQ(early->read, (std::vector<std::optional<ParamValue>>{
                               BoolParamValue{false}, IntegerParamValue{0}, StringParamValue{""},
                               FloatParamValue{0.0F}}));
    // Integrated with the given folders and version, then started: the one device is opened.
    EXPECT_TRUE(bridge->engineIntegrator()->integrated());
    EXPECT_EQ(bridge->engineIntegrator()->resourceFolder(), "/res");
    // Opening the device must be the last library call of the start-up; 7 is the handle given to
    // setDevice above.
    EXPECT_EQ(lib.calls().back(), "OpenDevice 7");
    // The link back from the bridge to the registry, which pushed values need to reach the
    // containers.
    EXPECT_EQ(bridge->getParamValueSetInterposerDelegate(), registry);
}

// Each typed setter runs without a steps engine, giving 7, and then with one, giving its scripted
// 3. The same recorded call for both values of onDevice shows that the flag changes nothing on
// this path.
TEST_F(BridgeFacadeTest, settersForwardToTheIntegratorWhateverOnDeviceSays) {
    auto bridge = make();
    auto steps = std::make_shared<FakeStepsUpdateEngine>(bridge->engineIntegrator());
    for (const char* operation :
         {"setBoolValue", "setIntegerValue", "setFloatValue", "setStringValue"}) {
        steps->script(operation, 3);
    }
    const struct {
        const char* name;
        // Wrapping each setter hides its value type, so one loop can serve all four.
        std::function<int64_t(bool onDevice)> write;
        std::string call;
    } cases[] = {
        {"bool", [&](bool d) { return bridge->setBoolValue(true, "stepsSystemState", "k", d); },
         "setBoolValue(stepsSystemState, k, true)"},
        {"integer", [&](bool d) { return bridge->setIntegerValue(-4, "stepsSystemState", "k", d); },
         "setIntegerValue(stepsSystemState, k, -4)"},
        {"float", [&](bool d) { return bridge->setFloatValue(0.5F, "stepsSystemState", "k", d); },
         "setFloatValue(stepsSystemState, k, 0.500000)"},
        {"string", [&](bool d) { return bridge->setStringValue("v", "stepsSystemState", "k", d); },
         "setStringValue(stepsSystemState, k, v)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        bridge->engineIntegrator()->setStepsUpdateEngine(nullptr);
        EXPECT_EQ(row.write(false), 7);
        bridge->engineIntegrator()->setStepsUpdateEngine(steps);
        // The log keeps growing across rows, so each row looks only at its own tail: with 2 calls
        // already logged, the new ones are at 2 and 3.
        const size_t before = steps->calls().size();
        EXPECT_EQ(row.write(false), 3);
        EXPECT_EQ(row.write(true), 3);
        const auto calls = steps->calls();
        // Must be an ASSERT, since the indexing below would run past the end if a call were
        // missing.
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before], row.call);
        EXPECT_EQ(calls[before + 1], row.call);
    }

    // Lists are never written, and no dictionary command is known yet.
    const size_t stepsCalls = steps->calls().size();
    // Counts taken before the refused writes: answer 6 has to come without any of the three fakes
    // being called.
    const size_t engineCalls = engine.calls().size();
    const size_t libCalls = lib.calls().size();
    for (bool onDevice : {false, true}) {
        EXPECT_EQ(bridge->setStringArrayValue({PlatformValue::string("a")}, "stepsSystemState", "k",
                                              onDevice),
                  6);
        // An empty list for another group is refused like the filled one, so the answer depends on
        // neither content nor group.
        EXPECT_EQ(bridge->setStringArrayValue({}, "systemState", "devicePresetData", onDevice), 6);
        EXPECT_EQ(bridge->setDictionaryValue({}, "systemState", "movePreset", onDevice), 6);
    }
    EXPECT_EQ(steps->calls().size(), stepsCalls);
    EXPECT_EQ(engine.calls().size(), engineCalls);
    EXPECT_EQ(lib.calls().size(), libCalls);
}

TEST_F(BridgeFacadeTest, gettersWrapTheIntegratorsValuesAndRefuseTextThatIsNotUtf8) {
    auto bridge = make();
    auto steps = std::make_shared<FakeStepsUpdateEngine>(bridge->engineIntegrator());
    bridge->engineIntegrator()->setStepsUpdateEngine(steps);
    ZqVariant list(kVarArray);
    list.array()->append(ZqVariant("ok"));
    // C3 opens a two-byte sequence, but "(" cannot continue it. Only the C3 is replaced, by EF BF
    // BD (U+FFFD), and the "(" survives.
    list.array()->append(ZqVariant("bad \xC3("));
    list.array()->append(ZqVariant(""));
    steps->scriptValue("getStringArrayValue", list);
    steps->scriptValue("getBoolValue", ZqVariant(true));
    steps->scriptValue("getIntegerValue", ZqVariant(int32_t{-9}));
    steps->scriptFloat("getFloatValue", 2.5F);
    ZqVariant ints(kVarArray);
    ints.array()->append(ZqVariant(int32_t{4}));
    ints.array()->append(ZqVariant(int32_t{-1}));
    steps->scriptValue("getIntArrayValue", ints);

    EXPECT_EQ(bridge->getBoolValueForGroupID("stepsSystemState", "k"), true);
    EXPECT_EQ(bridge->getIntegerValueForGroupID("stepsSystemState", "k"), -9);
    EXPECT_EQ(bridge->getFloatValueForGroupID("stepsSystemState", "k"), 2.5F);
    EXPECT_EQ(bridge->getIntArrayValueForGroupID("stepsSystemState", "k"),
              (std::vector<int32_t>{4, -1}));
    // A list keeps its length: positions are slot numbers.
    EXPECT_EQ(bridge->getStringArrayValueForGroupID("stepsSystemState", "k"),
              (std::vector<std::string>{"ok", "bad \xEF\xBF\xBD(", ""}));
    EXPECT_EQ(bridge->getDictionaryValueForGroupID("systemState", "devicePresetData"),
              std::nullopt);

    // The empty string is valid text and must come back as "", distinct from the nullopt that
    // refused text gives.
    for (const char* text : {"plain", "caf\xC3\xA9", ""}) {
        steps->scriptValue("getStringValue", ZqVariant(text));
        EXPECT_EQ(bridge->getStringValueForGroupID("stepsSystemState", "k"), text);
    }
    // In turn: a lead byte without its continuation, an encoded surrogate (U+D800), a code point
    // above U+10FFFF (U+110000), and a three-byte sequence cut after two bytes.
    for (const char* text : {"\xC3(", "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut \xE2\x82"}) {
        steps->scriptValue("getStringValue", ZqVariant(text));
        EXPECT_EQ(bridge->getStringValueForGroupID("stepsSystemState", "k"), std::nullopt);
        // The registry makes the empty string of it.
        EXPECT_EQ(registry->getParamValue("stepsSystemState", "k", StringParamValue{}),
                  std::optional<ParamValue>(StringParamValue{""}));
    }

    // Without a steps engine: 7 and the failure values; a name the engine refuses, its own.
    bridge->engineIntegrator()->setStepsUpdateEngine(nullptr);
    EXPECT_EQ(bridge->getIntegerValueForGroupID("stepsSystemState", "k"), -1);
    EXPECT_EQ(bridge->getFloatValueForGroupID("stepsSystemState", "k"), -1.0F);
    // Through the registry and before integration, the first test reads this same pair as 0;
    // integrated but with no device set, the bridge answers -1.
    EXPECT_EQ(bridge->getIntegerValueForGroupID("systemState", "currentDeviceIndex"), -1);
    EXPECT_EQ(bridge->getStringArrayValueForGroupID("systemState", "x"),
              std::vector<std::string>{});
}

// A push returns the status of the container that received it, or the registry's own when no
// container has the pair.
TEST_F(BridgeFacadeTest, pushesReachTheRegistrysContainersAndAnswerTheirStatus) {
    auto bridge = make();
    auto names = std::make_shared<RecordingContainer>(
        "names",
        std::vector<ParamValueContainerDelegate::ParamDef>{
            {"systemState", "devicePresetNames"}, {"systemState", "tunerModeActiveState"}});
    registry->registerContainer(names);
    // Drops whatever registration recorded, so the count of three below covers only the pushes
    // made here.
    names->clear();

    APIV3EngineIntegrator& integrator = *bridge->engineIntegrator();
    // FF can never occur in UTF-8, so "b\xFF" arrives with a replacement character, while the list
    // keeps its three entries.
    EXPECT_EQ(integrator.pushStringArrayValue("systemState", "devicePresetNames",
                                              {"a", "b\xFF", ""}, true),
              0);
    names->setStatus(5);
    engine.notifyTuner(true, true);
    EXPECT_EQ(integrator.pushBoolValue("systemState", "tunerModeActiveState", false, false), 5);
    // A pair nobody registered: the registry's own answer.
    EXPECT_EQ(integrator.pushIntegerValue("systemState", "unknownPair", 1, false),
              ParamValueStatus::noParam);

    const auto calls = names->calls();
    // The list, the tuner notification and the direct push; the unknown pair must not show up
    // here.
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].value, ParamValue(StringArrayParamValue{{"a", "b\xEF\xBF\xBD", ""}}));
    EXPECT_TRUE(calls[0].onDevice);
    EXPECT_EQ(calls[1].value, ParamValue(BoolParamValue{true}));
    // The engine's notification arrives on a different thread from the direct push, so containers
    // must cope with calls from more than one thread.
    EXPECT_NE(calls[1].thread, calls[2].thread);
    EXPECT_EQ(calls[2].value, ParamValue(BoolParamValue{false}));

    // Without a sink nothing is sent and the answer is 0.
    APIV3EngineEventDelegate orphan{std::weak_ptr<ParamValueSetInterposerDelegate>()};
    // Both pairs have a registered container, so anything that slipped through would raise its
    // count above three.
    EXPECT_EQ(orphan.setBoolValue("systemState", "tunerModeActiveState", true, false), 0);
    EXPECT_EQ(orphan.setStringArrayValue("systemState", "devicePresetNames", {"a"}, false), 0);
    EXPECT_EQ(names->calls().size(), 3U);
}

TEST(BridgeSharedInstance, isCreatedAndStartedOnce) {
    // The process-wide bridge outlives the test: so do its fakes.
    static auto* engine = new FakeEditorLibrarian();
    static auto* lib = new zqtest::FakeDeviceLib();
    BridgeServices services;
    // The fakes are statics, so the lambdas capture nothing and stay valid after this test
    // returns.
    services.engine = [] { return engine; };
    services.createDeviceLib = []() -> IZqDeviceLib* { return lib; };
    services.deviceLib = []() -> IZqDeviceLib* { return lib; };

    const auto first = APIV3Engine::sharedInstance(services);
    // Passing no services must return the existing bridge and start nothing again; the two counts
    // below check that.
    const auto second = APIV3Engine::sharedInstance();
    EXPECT_EQ(first, second);
    EXPECT_EQ(ParamValueServer::sharedInstance()->paramValueGetDelegate(), first);
    int initializations = 0;
    for (const std::string& call : engine->calls()) {
        // rfind with position 0 matches only at the start of the string, making this a prefix
        // test.
        initializations += call.rfind("Initialize(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(initializations, 1);
    int starts = 0;
    for (const std::string& call : lib->calls()) {
        starts += call.rfind("Initialize", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(starts, 1);
    // The data folder is the user's application-support folder's "Taloran/Qor Dozore".
    ZqString folder;
    // This is the user's real folder, not a temporary one as in the fixture, so running the test
    // leaves a directory there.
    ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainUser, folder);
    folder.append("/Taloran/Qor Dozore");
    EXPECT_TRUE(ZqFileSystem::folderExists(folder));
}

}  // namespace
