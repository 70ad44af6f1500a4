# Third-party libraries, found through pkg-config. For the Windows build,
# scripts/build-windows points PKG_CONFIG_LIBDIR at its mingw-built prefix.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
if(WIN32)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi)
else()
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
  # The Linux screen capture: the X11 screen, JPEG files through libjpeg-turbo.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
  # The update's FTP download and signature check (WinINet and WinTrust on Windows).
  pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
endif()

if(VARNEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
