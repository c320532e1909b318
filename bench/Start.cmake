# The whole program's start: the program as app/main.cpp makes it, run with --demo by its probe
# (start_probe) until its first frame painted with the filled editor and the application's own
# quit, beside a bare Qt main window that quits after its first paint (start_peer_window), both
# offscreen, run in turn in one binary: wall time, peak memory and the steps between.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(start_peer_window ${CMAKE_CURRENT_SOURCE_DIR}/StartPeerWindow.cpp)
target_link_libraries(start_peer_window PRIVATE Qt6::Widgets)
zq_set_warnings(start_peer_window)
add_executable(start_probe ${CMAKE_CURRENT_SOURCE_DIR}/StartProbe.cpp)
target_link_libraries(start_probe PRIVATE zq_app_composition zq_app_shell zq_platform_ui_qt zq_platform_bundle)
zq_set_warnings(start_probe)
if(TARGET zq_app_icons)
  add_dependencies(start_probe zq_app_icons)
endif()
zq_add_benchmark(bench_start
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StartBench.cpp
  DEPS zq_platform_defaults)
add_dependencies(bench_start start_probe start_peer_window)
target_compile_definitions(bench_start PRIVATE
  START_PROBE_PROGRAM="$<TARGET_FILE:start_probe>"
  START_PEER_WINDOW_PROGRAM="$<TARGET_FILE:start_peer_window>")
