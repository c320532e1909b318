# The librarian's list rebuilt from the engine's dictionaries: a 500-row My Tones list and the
# five device slots with colours and restoration, each with one display cycle, beside the parse
# and sort alone without views (the floor).
zq_add_benchmark(bench_librarian_list
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LibrarianListBench.cpp
  DEPS zq_ui_librarian zq_ui_librarian_testing zq_midi_learn zq_ui_params_testing zq_platform_ui
    zq_platform_dispatch zq_platform_bundle)
