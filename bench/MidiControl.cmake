# MIDI control: a controller's Control Change through the virtual MIDI system to the engine write,
# and the packet handler's lookups with growing assignment tables (no peer).
zq_add_benchmark(bench_midi_control
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MidiControlBench.cpp
  DEPS zq_midi zq_ui_params_testing zq_ctrlsim)
