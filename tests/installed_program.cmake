# Installs the build tree into PREFIX and checks that the program and its
# manual page land where the README says, that the installed program runs,
# and that the page renders without a complaint from groff.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(path bin/Leaptrail share/man/man1/Leaptrail.1)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/Leaptrail" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${USAGE}" usage)
if(NOT rc EQUAL 0 OR NOT out STREQUAL usage OR NOT err STREQUAL "")
  message(FATAL_ERROR "installed Leaptrail without arguments: status ${rc}\n${out}${err}")
endif()

find_program(GROFF groff)
if(GROFF)
  # -ww turns on every warning; -z renders without writing the result.
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PREFIX}/share/man/man1/Leaptrail.1"
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff complains about the manual page (${rc}):\n${warnings}")
  endif()
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${PREFIX}/share/man/man1/Leaptrail.1"
                  OUTPUT_VARIABLE page)
  foreach(heading NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" MEMORY EXAMPLES)
    if(NOT page MATCHES "\n${heading}\n")
      message(FATAL_ERROR "the rendered page has no ${heading} section:\n${page}")
    endif()
  endforeach()
  foreach(word KT_DumpCounter MAXcollisionsAtSomeSlots HASHfreeSLOTS "1.06 GiB" "Leaptrail a8 1000000")
    if(NOT page MATCHES "${word}")
      message(FATAL_ERROR "the rendered page does not mention ${word}:\n${page}")
    endif()
  endforeach()
  foreach(status 0 1 13 74)
    if(NOT page MATCHES "\n +${status} +[A-Z]")
      message(FATAL_ERROR "the rendered page lists no exit status ${status}:\n${page}")
    endif()
  endforeach()
else()
  message(STATUS "groff not found: the page's rendering is not checked")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "Leaptrail and its manual page install into ${PREFIX}")
