# pelmar_program_rpath(<target>): a program bound to libtrelviisp.so at load
# time finds it beside itself in <build>/bin, and in <prefix>/<libdir> once
# installed into <prefix>/bin.
function(pelmar_program_rpath target)
  include(GNUInstallDirs)
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH_USE_ORIGIN ON
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endfunction()

# pelmar_virtual_usb_plugin(<target>): links the virtual bootloader and tells
# the code where it lies (VIRTUAL_USB_PLUGIN), to be loaded as the ISP
# library's USB driver plug-in through TRELVIISP_USB_DRIVER.
function(pelmar_virtual_usb_plugin target)
  target_link_libraries(${target} PRIVATE trelvi_virtual_bootloader)
  target_compile_definitions(${target} PRIVATE VIRTUAL_USB_PLUGIN="$<TARGET_FILE:trelvi_virtual_bootloader>")
endfunction()
