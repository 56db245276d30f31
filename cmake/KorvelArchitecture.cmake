# Included by Korvel's package files: sets _korvel_arch to x86, x64 or arm64,
# the architecture the consumer's compiler builds for, or to "" when no C or
# C++ compiler is enabled yet. The pointer size alone does not tell ARM64
# from x64, so the compiler's target decides: MSVC's architecture id (cl,
# clang-cl), else a cross compiler's target triple (clang --target), else the
# target system's processor with the pointer size (native compilers, GCC).
set(_korvel_arch "")
foreach(_korvel_language C CXX)
  if(_korvel_arch STREQUAL "" AND CMAKE_${_korvel_language}_COMPILER_LOADED)
    set(_korvel_id "${CMAKE_${_korvel_language}_COMPILER_ARCHITECTURE_ID}")
    set(_korvel_target "${CMAKE_${_korvel_language}_COMPILER_TARGET}")
    if(_korvel_id MATCHES "^(ARM64|arm64)$" OR _korvel_target MATCHES "^(aarch64|arm64)-")
      set(_korvel_arch arm64)
    elseif(_korvel_id MATCHES "^(x64|X64)$" OR _korvel_target MATCHES "^(x86_64|amd64)-")
      set(_korvel_arch x64)
    elseif(_korvel_id MATCHES "^(X86|x86)$" OR _korvel_target MATCHES "^i[3-6]86-")
      set(_korvel_arch x86)
    endif()
  endif()
endforeach()
if(_korvel_arch STREQUAL "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
    set(_korvel_arch arm64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_korvel_arch x64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_korvel_arch x86)
  endif()
endif()
unset(_korvel_language)
unset(_korvel_id)
unset(_korvel_target)
