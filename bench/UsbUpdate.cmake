# The USB control-port update path: the chunk checksum beside zlib's adler32 (two running sums
# of the same kind) on the same bytes, and a whole 1 MiB image transfer through the stream update
# device, the control-request stream and the libusb fake with the simulated device behind it.
find_package(ZLIB REQUIRED)
zq_add_benchmark(bench_usb_update
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UsbUpdateBench.cpp ${CMAKE_SOURCE_DIR}/devicelib/testing/FakeUsbLib.cpp
  DEPS zq_update_engines_usb zq_update_uue_testing ZLIB::ZLIB)
target_include_directories(bench_usb_update PRIVATE ${CMAKE_SOURCE_DIR}/devicelib/testing)
