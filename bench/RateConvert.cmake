# libsamplerate's best sinc converter is the peer of the rate converter; it is linked here only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
zq_add_benchmark(bench_rate_convert
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RateConvertBench.cpp
  DEPS zq_zedor PkgConfig::SAMPLERATE)
