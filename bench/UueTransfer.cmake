# The image-transfer path: reading a big-endian image archive against a plain copy (the floor),
# and SI framing and unframing of 1 KiB messages.
zq_add_benchmark(bench_uue_transfer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UueTransferBench.cpp DEPS zq_update_uue)
