# Korvel's CMake package: find_package(Korvel 1.0 CONFIG REQUIRED) gives
# Korvel::Korvel, the DLL with its import library and header. The package
# folder sits beside x86/, x64/, arm64/ and include/; the consumer's
# compiler target picks the architecture (KorvelArchitecture.cmake), and its
# toolchain the import library: Korvel.lib for the MSVC ABI (cl, clang-cl,
# clang --target=*-msvc), libKorvel.dll.a for MinGW.
# A cross toolchain that sets CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY looks
# only inside CMAKE_FIND_ROOT_PATH: add this tree's folder to that list, or
# set Korvel_DIR to this folder.
get_filename_component(_korvel_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT WIN32)
  set(Korvel_FOUND FALSE)
  set(Korvel_NOT_FOUND_MESSAGE "Korvel is a Windows DLL: configure with a Windows toolchain.")
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/KorvelArchitecture.cmake")
if(_korvel_arch STREQUAL "")
  set(Korvel_FOUND FALSE)
  set(Korvel_NOT_FOUND_MESSAGE
    "Korvel needs the compiler to pick x86, x64 or arm64: enable C or CXX before find_package(Korvel).")
  return()
endif()

set(_korvel_msvc_abi FALSE)
if(MSVC)
  set(_korvel_msvc_abi TRUE)
endif()
get_property(_korvel_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(_korvel_language IN LISTS _korvel_languages)
  if(CMAKE_${_korvel_language}_COMPILER_ID STREQUAL "MSVC"
     OR CMAKE_${_korvel_language}_SIMULATE_ID STREQUAL "MSVC")
    set(_korvel_msvc_abi TRUE)
  endif()
endforeach()
if(_korvel_msvc_abi OR NOT MINGW)
  set(_korvel_implib "${_korvel_prefix}/${_korvel_arch}/Korvel.lib")
else()
  set(_korvel_implib "${_korvel_prefix}/${_korvel_arch}/libKorvel.dll.a")
endif()

foreach(_korvel_file "${_korvel_prefix}/${_korvel_arch}/Korvel.dll" "${_korvel_implib}"
                     "${_korvel_prefix}/include/Korvel.h")
  if(NOT EXISTS "${_korvel_file}")
    set(Korvel_FOUND FALSE)
    set(Korvel_NOT_FOUND_MESSAGE "Korvel's package is incomplete: ${_korvel_file} is missing.")
    return()
  endif()
endforeach()

if(NOT TARGET Korvel::Korvel)
  add_library(Korvel::Korvel SHARED IMPORTED)
  set_target_properties(Korvel::Korvel PROPERTIES
    IMPORTED_LOCATION "${_korvel_prefix}/${_korvel_arch}/Korvel.dll"
    IMPORTED_IMPLIB "${_korvel_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_korvel_prefix}/include")
endif()

# The architecture found, for messages and for copying korvel.exe.
set(Korvel_ARCH ${_korvel_arch})
set(Korvel_FOUND TRUE)
unset(_korvel_prefix)
unset(_korvel_arch)
unset(_korvel_msvc_abi)
unset(_korvel_languages)
unset(_korvel_language)
unset(_korvel_implib)
unset(_korvel_file)
