# Device work at the link's pace: a command round trip and a firmware dump in wall time, over an
# instant link and beside the bound of the USB link that the in-process MIDI system paces.
zq_add_benchmark(bench_device_link
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeviceLinkBench.cpp
  DEPS zq_engine zq_qorsim zq_devicelib zq_platform_midi ZLIB::ZLIB)
target_include_directories(bench_device_link PRIVATE ${CMAKE_SOURCE_DIR}/update/engines/testing)
