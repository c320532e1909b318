# The editor page for each model family over the shipped catalogue and the fake bridge: from the
# storyboard's initial scene through viewDidLoad (every module created) and the first display
# cycle, and its tear-down (unregisterFromParamValueServer and release); and one full frame of the
# standard page painted offscreen by the Qt backend after a knob value change or a window resize,
# beside the 16 ms frame budget (no peer).
zq_add_benchmark(bench_editor_page
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EditorPageBench.cpp
  DEPS zq_ui_editor zq_midi_learn zq_ui_params_testing zq_platform_ui_qt zq_platform_ui
    zq_platform_dispatch zq_platform_bundle zq_core)
# Qt's keywords off: the screens' headers use "slots" as a name.
target_compile_definitions(bench_editor_page PRIVATE QT_NO_KEYWORDS)
zq_test_paths(bench_editor_page ASSET_DEFS ${CMAKE_SOURCE_DIR}/resources/AssetDefs.plist
  RESOURCES_FOLDER ${CMAKE_SOURCE_DIR}/resources)
