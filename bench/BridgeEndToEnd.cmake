# The whole stack from the registry to the simulated vezurozer and back, with the engine's send
# loop running: a knob step from the registry to the engine's throttled store beside the engine's
# own SetGroupParamValue (the floor), and a knob turned on the device until the screen sees it.
zq_add_benchmark(bench_bridge_end_to_end
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BridgeEndToEndBench.cpp
  DEPS zq_bridge_testing)
