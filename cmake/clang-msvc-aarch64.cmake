# Clang for the MSVC ABI on ARM64 (aarch64-pc-windows-msvc) with lld-link: a
# Visual C++ style toolchain on Linux. It brings no Windows SDK and no C run-time, so
# CMake's compiler check builds a static library instead of a program;
# point the compiler and linker at those libraries (flags or a sysroot) to
# build programs that need them. The tests use it to configure a consumer of
# Korvel's package, which then links Korvel.lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET aarch64-pc-windows-msvc)
set(CMAKE_AR llvm-ar)
set(CMAKE_LINKER lld-link)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# MinGW-w64's headers, taken where no Windows SDK is at hand, need clang to
# say which GCC it stands in for (their vadefs.h asks).
set(CMAKE_C_FLAGS_INIT -fgnuc-version=4.2.1)
set(CMAKE_CXX_FLAGS_INIT -fgnuc-version=4.2.1)
