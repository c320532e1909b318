# The demonstration's session on the device side: start to ready, the main thread's longest
# stall meanwhile, the idle process connected, and the quit, in wall time.
zq_add_benchmark(bench_demo_session
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DemoSessionBench.cpp
  DEPS zq_bridge_testing)
