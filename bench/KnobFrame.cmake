# The knob-drag frame: a one-point drag injected, the angle mapped, the Float sent through the
# set delegate and the window repainted offscreen with Qt; beside a Qt dial of the same size set
# and rendered the same way (the peer).
zq_add_benchmark(bench_knob_frame
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KnobFrameBench.cpp
  DEPS zq_ui_editor zq_midi_learn zq_ui_params_testing zq_platform_ui_qt zq_platform_ui
    zq_platform_dispatch zq_platform_bundle)
zq_test_paths(bench_knob_frame RESOURCES_FOLDER ${CMAKE_SOURCE_DIR}/resources)
