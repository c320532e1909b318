zq_add_benchmark(bench_bsp_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BspStreamBench.cpp DEPS zq_devicelib)
