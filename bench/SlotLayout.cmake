# The slot layout framework: the frame rebuild of the slot manager's layout pass and the
# refresh of what is drawn around the slots (no peer).
zq_add_benchmark(bench_slot_layout SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SlotLayoutBench.cpp
  DEPS zq_ui_slotlayout zq_platform_ui zq_platform_dispatch)
