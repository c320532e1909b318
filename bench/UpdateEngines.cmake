# The UIMG packer, its checksum beside zlib's crc32, and image extraction beside a bare
# uncompress of the same bytes.
find_package(ZLIB REQUIRED)
zq_add_benchmark(bench_update_engines
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UpdateEnginesBench.cpp
  DEPS zq_update_engines ZLIB::ZLIB)
