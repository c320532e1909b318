# The asset catalogue's build from a synthetic 30 x 30 x 15 property list beside libplist's own
# parse of the same bytes (the floor); the control value curves over a controller's 128 values.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZQ_BENCH_LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
zq_add_benchmark(bench_catalog
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CatalogBench.cpp
  DEPS zq_ui_catalog zq_platform_plist zq_platform_bundle PkgConfig::ZQ_BENCH_LIBPLIST)
