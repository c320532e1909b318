zq_add_benchmark(bench_view_kit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ViewKitBench.cpp DEPS zq_platform_ui zq_platform_dispatch)
