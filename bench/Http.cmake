# The HTTP transport's perform against the simulated cloud service on loopback, beside
# cpp-httplib's own client fetching the same routes (one connection per request on both sides).
zq_add_benchmark(bench_http
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HttpBench.cpp
  DEPS zq_cloud zq_cloudsim)
