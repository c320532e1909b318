# The whole application as --demo starts it, offscreen through the Qt backend, while the toolbar's
# slot buttons switch presets: the heap and the resident set kept per 1,000 changes after the first
# 100, and the time of one change (in a child process; no peer).
zq_add_benchmark(bench_demo_slot_changes
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DemoSlotChangesBench.cpp
  DEPS zq_app_composition zq_app_shell zq_qordemo zq_ui_toolbar zq_platform_ui_qt zq_platform_bundle zq_platform_defaults)
