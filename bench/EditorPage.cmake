# The editor page for each model family over the shipped catalogue and the fake bridge: from the
# storyboard's initial scene through viewDidLoad (every module created) and the first display
# cycle, and its tear-down (unregisterFromParamValueServer and release) (no peer).
zq_add_benchmark(bench_editor_page
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EditorPageBench.cpp
  DEPS zq_ui_editor zq_midi_learn zq_app_registry_testing zq_platform_ui zq_platform_dispatch
    zq_platform_bundle zq_core)
target_compile_definitions(bench_editor_page PRIVATE ASSET_DEFS="${CMAKE_SOURCE_DIR}/resources/AssetDefs.plist")
