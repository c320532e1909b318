// A knob-drag frame: one drag event of one point (up and down in turn) injected into a window
// holding a bound knob, which turns, maps its angle to the engine range and sends the Float
// through the registry's set delegate (the fake bridge); then the window is painted offscreen
// into an image by the Qt backend. The peer is a QDial of the knob image's size in a widget of
// the window's size, set one step and rendered into an image of the same size. Reported: time per
// frame and its share of a 16 ms frame budget.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDial>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "Bundle.h"
#include "EditorScenes.h"
#include "Application.h"
#include "Event.h"
#include "KitScreenRig.h"
#include "KnobView.h"
#include "PlatformUtils.h"
#include "QtBackend.h"
#include "ResourceLocator.h"
#include "WindowHost.h"
#include "TestPaths.h"

namespace {

constexpr double kBudgetMicroseconds = 16000.0;
constexpr int kWidth = 300;
constexpr int kHeight = 240;

void reportBudget(benchmark::State& state, std::chrono::steady_clock::duration total) {
    const double perFrame =
        std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = perFrame;
    state.counters["budget_percent"] = 100.0 * perFrame / kBudgetMicroseconds;
}

void BM_KnobDragFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kit::qt::application();
    Bundle::main().setResourcePath(RESOURCES_FOLDER);
    kit::ResourceLocator::setShared(std::make_shared<kit::BundleResourceLocator>());
    KitScreenRig rig(kit::Rect{0, 0, kWidth, kHeight});
    editor::registerScenes(kit::UiRegistry::shared());
    auto param = std::make_shared<AssetParam>();
    param->engineID = "gain";
    param->displayName = "Gain";
    auto knob = std::dynamic_pointer_cast<KnobView>(PlatformUtils::loadViewFromNib("KnobView"));
    knob->setFrame({100, 50, knob->frame().size.width, knob->frame().size.height});
    rig.host->view()->addSubview(knob);
    KnobConfiguration configuration;
    configuration.valueIndicatorData = KnobValueIndicatorData{222, 314, 5, kit::Color::rgb255(135, 109, 73)};
    configuration.paramData = KnobParamData{std::nullopt, "QorGroupAmp", param};
    configuration.imageWidth = configuration.imageHeight = 80;
    knob->configureKnob(configuration);
    rig.queue.runPending();

    auto image = knob->knobImageView.lock();
    const kit::Rect frame = image->convertRectToView(image->bounds(), nullptr);
    // Input the way the backend delivers it (the kit's event factory, then the application).
    const auto send = [&](kit::EventType type, kit::Point point) {
        kit::Application::shared().sendEvent(kit::Event::mouseEvent(type, point, 0, rig.window.get()));
    };
    send(kit::EventType::leftMouseDown, {frame.midX(), frame.midY()});
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    double y = frame.midY();
    int step = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        y += (step++ % 2 == 0) ? 1.0 : -1.0;
        send(kit::EventType::leftMouseDragged, {frame.midX(), y});
        rig.queue.runPending();
        QPainter painter(&picture);
        kit::qt::WindowHost::render(*rig.window, painter);
    }
    reportBudget(state, std::chrono::steady_clock::now() - start);
    send(kit::EventType::leftMouseUp, {frame.midX(), y});
    rig.bridge->clear();
    knob->unregisterFromParamValueServer();
    kit::ResourceLocator::setShared(std::make_shared<kit::NoResourceLocator>());
}
BENCHMARK(BM_KnobDragFrame)->Unit(benchmark::kMicrosecond);

void BM_QDialFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kit::qt::application();
    QWidget root;
    root.resize(kWidth, kHeight);
    root.setAutoFillBackground(true);
    auto* dial = new QDial(&root);
    dial->setGeometry(110, 80, 80, 80);
    dial->setRange(0, 270);
    dial->setValue(135);
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        dial->setValue(dial->value() + ((step++ % 2 == 0) ? 1 : -1));
        root.render(&picture);
    }
    reportBudget(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_QDialFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
