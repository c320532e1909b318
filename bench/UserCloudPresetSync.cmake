# The first fill of the user cloud preset sync: 200 presets listed by the simulated service over
# loopback https, downloaded and stored by one pass; beside it the share of the pass spent
# rewriting "userPresetInfo.json". There is no peer.
zq_add_benchmark(bench_user_cloud_preset_sync
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UserCloudPresetSyncBench.cpp
  DEPS zq_cloud zq_cloudsim)
