# zlib's own crc32 is the peer of the envelope's CRC-32.
find_package(ZLIB REQUIRED)
zq_add_benchmark(bench_envelope
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EnvelopeBench.cpp
  DEPS zq_zedor ZLIB::ZLIB)
