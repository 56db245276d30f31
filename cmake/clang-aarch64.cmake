# Cross-compiling the ARM64 Windows DLL with Debian's clang, lld and llvm.
# Debian's MinGW-w64 has headers for every architecture but libraries (C
# run-time, libstdc++, import libraries) for x86 and x64 only. So nothing
# links by default: the DLL and the ARM64 test programs bring their own entry
# functions, and the import libraries for the system DLLs are made in the
# build (cmake/arm64-import-libraries.cmake). The C++ headers used are
# header-only ones (<cstdint>, <utility>, ...), taken from MinGW's libstdc++.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(KORVEL_ARM64_TRIPLE aarch64-w64-windows-gnu)
find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${KORVEL_ARM64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KORVEL_ARM64_TRIPLE})

set(KORVEL_MINGW_INCLUDE /usr/share/mingw-w64/include)
file(GLOB KORVEL_LIBSTDCXX_INCLUDE LIST_DIRECTORIES true
  /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++)
list(GET KORVEL_LIBSTDCXX_INCLUDE 0 KORVEL_LIBSTDCXX_INCLUDE)
if(NOT EXISTS "${KORVEL_MINGW_INCLUDE}/windows.h" OR NOT EXISTS "${KORVEL_LIBSTDCXX_INCLUDE}/utility")
  message(FATAL_ERROR "The ARM64 build needs MinGW-w64's headers (g++-mingw-w64-x86-64)")
endif()
# Windows walks ARM64 stacks (exceptions, crash reports) through the .pdata
# and .xdata tables, as on x64; clang 14 makes none for this target unless
# asked, and a frame without them cannot be unwound.
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fasynchronous-unwind-tables -isystem ${KORVEL_MINGW_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -fasynchronous-unwind-tables -nostdinc++ -isystem ${KORVEL_LIBSTDCXX_INCLUDE}
  -isystem ${KORVEL_LIBSTDCXX_INCLUDE}/x86_64-w64-mingw32 -isystem ${KORVEL_MINGW_INCLUDE}")
string(REPLACE "\n" " " CMAKE_CXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT}")
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I${KORVEL_MINGW_INCLUDE}")
# GNU ld has no ARM64 PE emulation; lld has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
# No C run-time to link a test program against: the compiler check builds a
# static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
