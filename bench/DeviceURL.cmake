# Device URL parsing; no other library parses this grammar, so it runs without a peer.
zq_add_benchmark(bench_device_url
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeviceURLBench.cpp
  DEPS zq_engine)
