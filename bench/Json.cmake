find_package(nlohmann_json REQUIRED)
zq_add_benchmark(bench_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/JsonBench.cpp
                 DEPS zq_core nlohmann_json::nlohmann_json)
