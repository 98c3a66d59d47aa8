# The firmware file of the upgrade and its block cipher, in a library of their
# own: the dialog, the command line, the pack tool, the tests and the fuzz
# target use it, none of them needs the GUI.
add_library(pelmar_firmware STATIC
  ${CMAKE_CURRENT_LIST_DIR}/firmware_cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_file.cpp)
target_include_directories(pelmar_firmware PUBLIC ${PROJECT_SOURCE_DIR})
pelmar_warnings(pelmar_firmware)
