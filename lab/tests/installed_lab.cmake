# Installs the build tree into PREFIX and checks that leaptrail-lab and its
# manual page land beside Leaptrail's, that the installed program runs, and
# that the page renders without a complaint from groff.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(path bin/leaptrail-lab share/man/man1/leaptrail-lab.1)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/leaptrail-lab" --list RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "FNV1A_Velmora .*test vector passes")
  message(FATAL_ERROR "installed leaptrail-lab --list: status ${rc}\n${out}")
endif()

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PREFIX}/share/man/man1/leaptrail-lab.1"
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff complains about the manual page (${rc}):\n${warnings}")
  endif()
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${PREFIX}/share/man/man1/leaptrail-lab.1"
                  OUTPUT_VARIABLE page)
  foreach(heading NAME SYNOPSIS OPTIONS "THE CATALOG" FIGURES "THE VERDICT" OUTPUT MEMORY SIGNALS "EXIT STATUS"
                  EXAMPLES)
    if(NOT page MATCHES "\n${heading}\n")
      message(FATAL_ERROR "the rendered page has no ${heading} section:\n${page}")
    endif()
  endforeach()
  foreach(status 0 1 2 13 74 130)
    if(NOT page MATCHES "\n +${status}[ ,]")
      message(FATAL_ERROR "the rendered page lists no exit status ${status}:\n${page}")
    endif()
  endforeach()
else()
  message(STATUS "groff not found: the page's rendering is not checked")
endif()
file(REMOVE_RECURSE "${PREFIX}")
