# Device state stream, symbol table and model definitions: no peer library does these jobs;
# zlib's crc32 stands beside the CRC-32 that every symbol lookup computes.
find_package(ZLIB REQUIRED)
zq_add_benchmark(bench_state_stream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StateStreamBench.cpp
  DEPS zq_zedor zq_symtab ZLIB::ZLIB)
