# The model catalogue over the fixture catalogue with its real grid configuration: a rebuild of
# 12 -> 3 -> 12 models through the tile cache, and the first display of a 30-tile category from
# the scene to the first display cycle (no peer).
zq_add_benchmark(bench_catalogue
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CatalogueBench.cpp
  DEPS zq_ui_editor zq_ui_catalog_testing zq_midi_learn zq_ui_params_testing zq_platform_ui
    zq_platform_dispatch zq_platform_bundle)
