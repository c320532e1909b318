# The registry's fan-out of "currentPresetDirtyState" and "presetDidChange" from an engine thread
# to the toolbar, its slot buttons and the librarian panel (headless kit, fake engine bridge): ns
# and heap allocations per delivery, beside the same fan-out to the registry's recording container
# (the floor).
zq_add_benchmark(bench_toolbar_fan_out
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ToolbarFanOutBench.cpp
  DEPS zq_ui_toolbar zq_ui_librarian zq_ui_params_testing zq_platform_ui zq_platform_dispatch)
