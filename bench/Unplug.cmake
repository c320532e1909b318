zq_add_benchmark(bench_unplug SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UnplugBench.cpp DEPS zq_devicelib zq_qorsim)
