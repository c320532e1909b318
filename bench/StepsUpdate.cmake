# The steps update engine's preparation of a generated 2000-step file beside a bare
# ZqVariant::fromJSON of the same bytes (the floor).
zq_add_benchmark(bench_steps_update
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StepsUpdateBench.cpp
  DEPS zq_update_steps)
