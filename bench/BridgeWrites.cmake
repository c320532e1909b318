# The knob path: a float write through the bridge facade into the bridge's test engine, for a
# preset property and for a parameter of a processing group, beside the test engine's own
# call the bridge makes for each (SetPresetProperty, SetGroupParamValue) with the same variants
# (the floors); no other library does this job.
zq_add_benchmark(bench_bridge_writes
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BridgeWritesBench.cpp
  DEPS zq_bridge zq_bridge_testing)
target_include_directories(bench_bridge_writes PRIVATE ${PROJECT_SOURCE_DIR}/bridge/tests)
