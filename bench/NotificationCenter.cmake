# Boost.Signals2 (header-only) is the peer of the engine's notification center.
find_package(Boost REQUIRED)
zq_add_benchmark(bench_notification_center
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/NotificationCenterBench.cpp
  DEPS zq_engine Boost::headers)
