# The librarian panel over the real bridge, engine and device library against the simulated
# vezurozer: a rename round trip from Return in the title editor to the row, and a full list
# resync after "presetListChanged", beside the engine's own read of one slot's name (the floor).
zq_add_benchmark(bench_librarian_end_to_end
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LibrarianEndToEndBench.cpp
  DEPS zq_bridge_testing zq_ui_librarian zq_ui_params_testing zq_midi_learn zq_ui_catalog zq_platform_ui
    zq_platform_dispatch zq_platform_bundle)
