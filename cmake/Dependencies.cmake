# Outside libraries, all from Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
# The one image library: reading PNG, JPEG, BMP and PBM, writing PNG.
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
# ELF files for trelvi (elfutils' libelf).
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
if(PELMAR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(PELMAR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(PELMAR_BUILD_GUI)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
endif()
