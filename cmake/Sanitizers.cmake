# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build.
if(PELMAR_SANITIZE)
  set(_pelmar_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_pelmar_san})
  add_link_options(${_pelmar_san})
  add_compile_definitions(PELMAR_SANITIZED=1)
endif()
