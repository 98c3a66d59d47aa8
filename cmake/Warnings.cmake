# pelmar_warnings(<target>): the project's warning set on one target.
add_library(pelmar_warnings INTERFACE)
target_compile_options(pelmar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(PELMAR_WERROR)
  target_compile_options(pelmar_warnings INTERFACE -Werror)
endif()

function(pelmar_warnings target)
  target_link_libraries(${target} PRIVATE pelmar_warnings)
endfunction()
