zq_add_benchmark(bench_midi_ports
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MidiPortsBench.cpp
  DEPS zq_devicelib)
