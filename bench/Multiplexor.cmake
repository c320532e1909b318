zq_add_benchmark(bench_multiplexor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MultiplexorBench.cpp DEPS zq_devicelib)
