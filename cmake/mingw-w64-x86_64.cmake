# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The POSIX thread
# model is used because the code relies on std::thread and std::mutex.
#
# Third-party libraries come from one prefix built by scripts/build-windows,
# named by VARNEL_DEPS_PREFIX (cache variable or environment variable).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VARNEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${VARNEL_MINGW_TRIPLET}-windres)

if(NOT VARNEL_DEPS_PREFIX AND DEFINED ENV{VARNEL_DEPS_PREFIX})
  set(VARNEL_DEPS_PREFIX "$ENV{VARNEL_DEPS_PREFIX}")
endif()
if(NOT VARNEL_DEPS_PREFIX)
  message(FATAL_ERROR
      "VARNEL_DEPS_PREFIX is not set: it names the prefix of the mingw-built "
      "libraries. Run scripts/build-windows, which builds them and passes it.")
endif()
set(VARNEL_DEPS_PREFIX "${VARNEL_DEPS_PREFIX}" CACHE PATH
    "Prefix of the third-party libraries built with mingw-w64")
# try_compile projects read this file again and must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNEL_DEPS_PREFIX)
set(ENV{VARNEL_DEPS_PREFIX} "${VARNEL_DEPS_PREFIX}")

# Libraries, headers and CMake packages only from the prefix and the mingw
# runtime; programs (pkg-config, windres) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${VARNEL_DEPS_PREFIX}" "/usr/${VARNEL_MINGW_TRIPLET}")
# list(FIND), not IN_LIST: libraries with old cmake_minimum_required read
# this file under old policies.
list(FIND CMAKE_PREFIX_PATH "${VARNEL_DEPS_PREFIX}" _varnel_index)
if(_varnel_index EQUAL -1)
  list(INSERT CMAKE_PREFIX_PATH 0 "${VARNEL_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config must see only the prefix's .pc files, never the
# build machine's own. The environment is set again on every configure run,
# since this file is read each time.
set(ENV{PKG_CONFIG_LIBDIR} "${VARNEL_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# The .exe files must run on a bare Windows: no libstdc++, libgcc,
# winpthread or zlib DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
