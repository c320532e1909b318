# The MIDI wrapper layer's value layer: decoding a packet and walking a packet list (no peer).
zq_add_benchmark(bench_midi_messages
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MidiMessagesBench.cpp
  DEPS zq_midi)
