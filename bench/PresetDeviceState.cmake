# The device-state preset: building the stream of the default preset, reading it back, comparing
# two presets by their streams, a model-checked knob turn, and the backup and restore of a whole
# device through a setlist. No peer library does these jobs.
zq_add_benchmark(bench_preset_device_state
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PresetDeviceStateBench.cpp
  DEPS zq_zedor zq_symtab)
zq_test_paths(bench_preset_device_state
  ZQ_RESOURCES ${PROJECT_SOURCE_DIR}/testdata/resources
  ZQ_SYMTAB_NAMES ${PROJECT_SOURCE_DIR}/tools/symtab/names)
