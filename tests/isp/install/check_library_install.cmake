# Installs the component trelviisp into PREFIX (emptied first) and checks
# what lands there; then builds the program PROGRAM against it through
# pkg-config and through find_package(trelviisp), and runs both builds.
cmake_policy(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The program must load the library from the prefix, not from the build.
function(run_program what program)
  run("${what}" ${CMAKE_COMMAND} -E env TRELVIISP_SERIAL_PORTS=/dev/ttyTRELVIINSTALL0 ${program})
  file(REAL_PATH "${run_output}" loaded)
  file(REAL_PATH "${PREFIX}/${LIBDIR}/libtrelviisp.so.${VERSION}" expected)
  if(NOT loaded STREQUAL expected)
    message(FATAL_ERROR "${what} loaded ${run_output}, not ${expected}")
  endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}" "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component trelviisp)

# Exactly the library's files, the library versioned.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected
  "${LIBDIR}/cmake/trelviisp/trelviisp-config-version.cmake"
  "${LIBDIR}/cmake/trelviisp/trelviisp-config.cmake"
  "${LIBDIR}/cmake/trelviisp/trelviisp-targets-noconfig.cmake"
  "${LIBDIR}/cmake/trelviisp/trelviisp-targets.cmake"
  "${LIBDIR}/libtrelviisp.so"
  "${LIBDIR}/libtrelviisp.so.1"
  "${LIBDIR}/libtrelviisp.so.${VERSION}"
  "${LIBDIR}/pkgconfig/trelviisp.pc"
  "include/trelviisp/isp_api.h")
file(GLOB _configs RELATIVE "${PREFIX}" "${PREFIX}/${LIBDIR}/cmake/trelviisp/trelviisp-targets-*.cmake")
list(FILTER expected EXCLUDE REGEX "trelviisp-targets-noconfig")
list(APPEND expected ${_configs})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()
foreach(link libtrelviisp.so libtrelviisp.so.1)
  if(NOT IS_SYMLINK "${PREFIX}/${LIBDIR}/${link}")
    message(FATAL_ERROR "${link} is no link")
  endif()
endforeach()
run("objdump" ${OBJDUMP} -p "${PREFIX}/${LIBDIR}/libtrelviisp.so.${VERSION}")
if(NOT run_output MATCHES "SONAME +libtrelviisp\\.so\\.1\n")
  message(FATAL_ERROR "the library's SONAME is not libtrelviisp.so.1:\n${run_output}")
endif()

# Through pkg-config.
set(pc_env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig PKG_CONFIG_LIBDIR=${PREFIX}/${LIBDIR}/pkgconfig)
run("pkg-config --modversion" ${CMAKE_COMMAND} -E env ${pc_env} ${PKG_CONFIG} --modversion trelviisp)
if(NOT run_output STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${run_output}, not ${VERSION}")
endif()
run("pkg-config --cflags --libs" ${CMAKE_COMMAND} -E env ${pc_env} ${PKG_CONFIG} --cflags --libs trelviisp)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config --variable=libdir" ${CMAKE_COMMAND} -E env ${pc_env} ${PKG_CONFIG} --variable=libdir trelviisp)
set(libdir "${run_output}")
separate_arguments(program_flags UNIX_COMMAND "${PROGRAM_FLAGS}")
run("building the program with pkg-config" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${program_flags}
  "${PROGRAM}" ${pc_flags} -Wl,-rpath,${libdir} -o "${WORK}/with_pkg_config")
run_program("the program built with pkg-config" "${WORK}/with_pkg_config")

# Through the CMake package.
file(WRITE "${WORK}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(uses_trelviisp C)
find_package(trelviisp 1 CONFIG REQUIRED)
add_executable(with_cmake_package \"${PROGRAM}\")
target_link_libraries(with_cmake_package PRIVATE trelviisp::trelviisp)
")
run("configuring with the CMake package" ${CMAKE_COMMAND} -S "${WORK}/project" -B "${WORK}/project/build"
  -G "${GENERATOR}" -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${PROGRAM_FLAGS}"
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_RPATH=${PREFIX}/${LIBDIR})
run("building with the CMake package" ${CMAKE_COMMAND} --build "${WORK}/project/build")
run_program("the program built with the CMake package" "${WORK}/project/build/with_cmake_package")

file(REMOVE_RECURSE "${PREFIX}" "${WORK}")
