# Installs the build into PREFIX (emptied first) and checks what lands there;
# then installs the udev component alone and checks that it is only the rule.
cmake_policy(VERSION 3.25)

function(install_into prefix)
  file(REMOVE_RECURSE "${prefix}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${ARGN} failed")
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(expect_text path text)
  file(READ "${path}" content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path} lacks '${text}'")
  endif()
endfunction()

install_into("${PREFIX}")
set(rule "${PREFIX}/lib/udev/rules.d/70-pelmar.rules")
set(man "${PREFIX}/share/man/man1/pelmar-cli.1")
set(completion "${PREFIX}/share/bash-completion/completions/pelmar-cli")
foreach(path "${PREFIX}/bin/pelmar-cli" "${rule}" "${man}" "${completion}")
  expect_file("${path}")
endforeach()
if(GUI)
  expect_file("${PREFIX}/bin/pelmar")
endif()

# The rule: the box's hidraw node at its factory VID/PID and the bootloader's USB nodes.
expect_text("${rule}" "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"6688\", ATTRS{idProduct}==\"2021\", TAG+=\"uaccess\"")
foreach(product 55e0 55e1 e035 e036)
  expect_text("${rule}" "ATTR{idProduct}==\"${product}\", TAG+=\"uaccess\"")
endforeach()

# The manual page and the completion name every command of the program's help.
expect_text("${man}" ".SH SYNOPSIS")
expect_text("${man}" ".SH EXIT STATUS")
file(STRINGS "${completion}" command_line REGEX "local commands=")
foreach(command press move lcd-text set-vidpid report-rate compile download readout preview erase upgrade lcd-image)
  string(REPLACE "-" "\\-" troff_name "${command}")  # troff writes a dash as \-
  expect_text("${man}" ".B ${troff_name}")
  if(NOT command_line MATCHES "[\" ]${command}[\" ]")
    message(FATAL_ERROR "the completion lacks ${command}")
  endif()
endforeach()
expect_text("${completion}" "download) options=\"--group --name --trigger --after --prev --next --pause\"")
expect_text("${completion}" "readout) options=\"--scripts\"")
expect_text("${completion}" "preview) options=\"--json\"")
expect_text("${completion}" "upgrade) options=\"--dir\"")
expect_text("${completion}" "lcd-image) options=\"--threshold --preview\"")
foreach(option json scripts threshold preview dir)
  expect_text("${man}" "\\-\\-${option}")
endforeach()
expect_text("${completion}" "complete -F _pelmar_cli pelmar-cli")

# trelvi: the program, its manual page with every command, and what
# --simulate loads beside the virtual bootloader; the installed program runs
# from the prefix and simulates there.
set(trelvi_man "${PREFIX}/share/man/man1/trelvi.1")
foreach(path "${PREFIX}/bin/trelvi" "${trelvi_man}" "${PREFIX}/${LIBDIR}/pelmar/trelvi-simulator"
             "${PREFIX}/${LIBDIR}/pelmar/libtrelvi_virtual_bootloader.so")
  expect_file("${path}")
endforeach()
expect_text("${trelvi_man}" ".TH TRELVI 1")
expect_text("${trelvi_man}" ".SH EXIT STATUS")
expect_text("${trelvi_man}" ".SH ENVIRONMENT")
foreach(command chips "hex2bin IN OUT" list info "flash FILE" "verify FILE" erase "end VALUE" "config show"
                "config unprotect" "config protect\\-state" "eeprom read ADDR LEN [FILE]" "eeprom write ADDR FILE"
                "eeprom erase ADDR LEN" "otp read SEL [FILE]" "otp write SEL FILE" "simulate\\-run"
                "net\\-modules list" "net\\-modules get MODULE [FILE]" "net\\-modules set MODULE FILE"
                "net\\-modules boot\\-mode MODULE [FILE]")
  expect_text("${trelvi_man}" ".B ${command}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
    "${PREFIX}/bin/trelvi" --simulate=2 --chip T14-32 list --json
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed ERROR_QUIET)
if(NOT listed EQUAL 0 OR NOT listing MATCHES "5A-3C-14-32-00-00-00-02")
  message(FATAL_ERROR "the installed trelvi does not simulate: ${listed} ${listing}")
endif()
# ...and its serial simulation, through the installed trelvi-simulator.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
    "${PREFIX}/bin/trelvi" --simulate --serial --chip T14-32 list --json
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed ERROR_QUIET)
if(NOT listed EQUAL 0 OR NOT listing MATCHES "\"bootloader\":true")
  message(FATAL_ERROR "the installed trelvi does not simulate serial ports: ${listed} ${listing}")
endif()

# The udev component alone is the rule and nothing else.
install_into("${PREFIX}" --component udev)
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
if(NOT installed STREQUAL "lib/udev/rules.d/70-pelmar.rules")
  message(FATAL_ERROR "the udev component installed: ${installed}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
