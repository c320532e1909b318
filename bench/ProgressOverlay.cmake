# The progress overlay: one countdown tick that changes the text, repainted by the Qt window host
# as the running program repaints it, beside snprintf of the same text (the floor).
zq_add_benchmark(bench_progress_overlay SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProgressOverlayBench.cpp
  DEPS zq_ui_common zq_platform_ui_qt zq_platform_ui zq_platform_dispatch)
