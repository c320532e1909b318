# The web client's escaping, query building and answer parsing, and its callGet over loopback
# beside a bare transport perform of the same URL (the floor), with curl_easy_escape as the
# peer of escape.
find_package(CURL REQUIRED)
zq_add_benchmark(bench_uxweb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UxWebBench.cpp
  DEPS zq_cloud zq_cloudsim CURL::libcurl)
