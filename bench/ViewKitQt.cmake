zq_add_benchmark(bench_view_kit_qt SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ViewKitQtBench.cpp
  DEPS zq_platform_ui_qt zq_platform_ui zq_platform_dispatch)
