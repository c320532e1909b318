# AddressSanitizer with UBSan for the test preset, ThreadSanitizer for the tsan preset.
# Applied to every target so that libraries and tests agree on instrumentation.
if(ZQ_SANITIZE AND ZQ_TSAN)
  message(FATAL_ERROR "ZQ_SANITIZE and ZQ_TSAN cannot be combined")
endif()
# libFuzzer targets: every object gets the fuzzer's coverage instrumentation and ASan with UBSan;
# the fuzz targets themselves link the fuzzer's main (fuzz/CMakeLists.txt).
if(ZQ_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZQ_BUILD_FUZZERS needs clang (the fuzz preset)")
  endif()
  if(ZQ_SANITIZE OR ZQ_TSAN)
    message(FATAL_ERROR "ZQ_BUILD_FUZZERS brings its own sanitizers")
  endif()
  # The ignore list is named relative to the build folder, where Ninja runs every compile: an
  # absolute path would differ from clone to clone and keep the compiler cache from sharing.
  file(RELATIVE_PATH zq_ignore_list ${CMAKE_BINARY_DIR}
       ${CMAKE_CURRENT_LIST_DIR}/../fuzz/sanitizer-ignore.txt)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -fsanitize-ignorelist=${zq_ignore_list})
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Executables are linked at a fixed address: the instrumented data holds millions of pointers,
  # which a position-independent test binary had the loader relocate at every start, about half
  # of the start-up time of every test process. Code stays compiled position-independent.
  add_link_options(-no-pie)
endif()
if(ZQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
