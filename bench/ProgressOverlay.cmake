# The progress overlay: one countdown tick with its display cycle, beside snprintf of the same
# text (the floor).
zq_add_benchmark(bench_progress_overlay SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProgressOverlayBench.cpp
  DEPS zq_ui_common zq_platform_ui zq_platform_dispatch)
