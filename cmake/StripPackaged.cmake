# Run by cpack after the install step, before the packages are made: removes
# the sections that CMake's strip leaves in the staged programs (the
# compiler's .comment and the .note section), as Debian's own packaging does.
find_program(QUELLMOOR_STRIP strip)
if(NOT QUELLMOOR_STRIP)
  return()
endif()
file(GLOB_RECURSE staged_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
foreach(program ${staged_programs})
  execute_process(COMMAND ${QUELLMOOR_STRIP} --remove-section=.comment --remove-section=.note ${program}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
