# The main container's engine-side `set` (pair compare, type check, post to the main queue) through
# the registry's fan-out, beside an empty container's `set` through the same fan-out (the floor).
zq_add_benchmark(bench_main_container SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MainContainerBench.cpp
  DEPS zq_app_shell zq_ui_params zq_platform_ui zq_platform_dispatch)
