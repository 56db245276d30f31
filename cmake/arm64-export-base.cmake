# lld 14 writes ordinal base 0 and an empty slot 0 into every export table,
# even for explicit ordinals. build-tools/export_base/export_base_one.c, built for the
# build machine, moves the table of TARGET to base 1 after each link.
function(korvel_export_base_one target)
  find_program(KORVEL_HOST_CC NAMES cc gcc clang REQUIRED DOC "a C compiler for the build machine")
  set(tool ${CMAKE_BINARY_DIR}/host/export_base_one)
  set(source ${CMAKE_SOURCE_DIR}/build-tools/export_base/export_base_one.c)
  add_custom_command(OUTPUT ${tool}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${KORVEL_HOST_CC} -O2 -Wall -Wextra -Werror -o ${tool} ${source}
    DEPENDS ${source}
    COMMENT "Building export_base_one for the build machine")
  add_custom_target(${target}_export_base_tool DEPENDS ${tool})
  add_dependencies(${target} ${target}_export_base_tool)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${tool} $<TARGET_FILE:${target}>
    COMMENT "Export table of ${target}: ordinal base 1")
endfunction()
