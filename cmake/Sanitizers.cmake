# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build.
if(PELMAR_SANITIZE)
  set(_pelmar_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_pelmar_san})
  add_link_options(${_pelmar_san})
  add_compile_definitions(PELMAR_SANITIZED=1)
endif()

# ThreadSanitizer, for the tests whose threads meet in the ISP library (label
# threads). It cannot be combined with AddressSanitizer.
if(PELMAR_SANITIZE_THREAD)
  if(PELMAR_SANITIZE)
    message(FATAL_ERROR "PELMAR_SANITIZE_THREAD and PELMAR_SANITIZE cannot be combined")
  endif()
  set(_pelmar_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_pelmar_tsan})
  add_link_options(${_pelmar_tsan})
  add_compile_definitions(PELMAR_SANITIZED=1)
endif()
