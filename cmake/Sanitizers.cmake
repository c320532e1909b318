# AddressSanitizer with UBSan for the test preset, ThreadSanitizer for the tsan preset.
# Applied to every target so that libraries and tests agree on instrumentation.
if(ZQ_SANITIZE AND ZQ_TSAN)
  message(FATAL_ERROR "ZQ_SANITIZE and ZQ_TSAN cannot be combined")
endif()
if(ZQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
