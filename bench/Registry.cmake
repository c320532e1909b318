# The parameter registry's engine-side fan-out beside the floor of the same lookups in a plain
# map of maps with direct calls and no lock; no other library does this job.
zq_add_benchmark(bench_registry
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegistryBench.cpp
  DEPS zq_ui_params Threads::Threads)
