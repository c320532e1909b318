# The whole program's start: `qordozore --demo --quit-when-ready` from exec to its exit, beside a
# bare Qt main window that quits after its first paint (start_peer_window), both offscreen, run
# in turn in one binary: wall time and peak memory of each process.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(start_peer_window ${CMAKE_CURRENT_SOURCE_DIR}/StartPeerWindow.cpp)
target_link_libraries(start_peer_window PRIVATE Qt6::Widgets)
zq_set_warnings(start_peer_window)
zq_add_benchmark(bench_start
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StartBench.cpp
  DEPS zq_platform_defaults)
add_dependencies(bench_start qordozore start_peer_window)
target_compile_definitions(bench_start PRIVATE
  QORDOZORE_PROGRAM="$<TARGET_FILE:qordozore>"
  START_PEER_WINDOW_PROGRAM="$<TARGET_FILE:start_peer_window>")
