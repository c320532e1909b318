# One store of a user cloud preset into a "userPresetInfo.json" of 10, 200 and 1000 entries:
# the preset file is replaced, and the whole bookkeeping file read, parsed and rewritten.
zq_add_benchmark(bench_user_cloud_presets
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UserCloudPresetsBench.cpp
  DEPS zq_cloud)
