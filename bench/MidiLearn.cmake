# MIDI learn views: one assignment announcement fanned out to 300 launchers with the main-queue
# drain that updates their labels, beside the registry's fan-out to 300 empty containers (the
# floor); a launcher press to a filled popover.
zq_add_benchmark(bench_midi_learn
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MidiLearnBench.cpp
  DEPS zq_midi_learn zq_ui_params_testing zq_platform_ui zq_platform_dispatch)
