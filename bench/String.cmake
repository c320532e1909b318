zq_add_benchmark(bench_string SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StringBench.cpp DEPS zq_core)
