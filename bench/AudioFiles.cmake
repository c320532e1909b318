# libsndfile reads and writes the same WAV and AIFF bytes as the peer; it is linked here only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
zq_add_benchmark(bench_audio_files
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AudioFilesBench.cpp
  DEPS zq_zedor PkgConfig::SNDFILE)
