# The whole application as --demo starts it, offscreen through the Qt backend: start to the first
# frame, sync to the filled editor's first frame, one frame of the filled window, and the idle
# process after the sync, per family (each in a child process; no peer).
zq_add_benchmark(bench_demo_window
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DemoWindowBench.cpp
  DEPS zq_app_composition zq_app_shell zq_platform_ui_qt zq_platform_bundle zq_platform_defaults)
