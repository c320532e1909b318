# The multiplexor's channel round trip is the floor of the engine's calls in the same binary.
zq_add_benchmark(bench_multiplexor
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MultiplexorBench.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/EngineConnectionBench.cpp
  DEPS zq_devicelib zq_engine zq_qorsim zq_platform_midi)
