zq_add_benchmark(bench_edit_buffer_throttle
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EditBufferThrottleBench.cpp
  DEPS zq_engine zq_qorsim zq_devicelib zq_platform_midi)
