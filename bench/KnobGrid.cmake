# The knob grid: syncToAsset of an asset with 12 knob-type parameters to the first display cycle,
# with the registry's registrations and unregistrations, and a frame-change re-centring (no peer).
zq_add_benchmark(bench_knob_grid
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KnobGridBench.cpp
  DEPS zq_ui_editor zq_midi_learn zq_ui_params_testing zq_platform_ui zq_platform_dispatch
    zq_platform_bundle zq_core)
# The made-up catalogue is the knob grid tests' own.
target_include_directories(bench_knob_grid PRIVATE ${CMAKE_SOURCE_DIR}/ui/editor/tests)
