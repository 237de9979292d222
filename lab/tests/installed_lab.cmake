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

include("${CMAKE_CURRENT_LIST_DIR}/../../tests/manual_page.cmake")
render_manual_page("${PREFIX}/share/man/man1/leaptrail-lab.1" page)
if(page)
  foreach(heading NAME SYNOPSIS OPTIONS "THE CATALOG" "A PLUGIN OF YOUR OWN" FIGURES "THE VERDICT" OUTPUT MEMORY
                  SIGNALS "EXIT STATUS" EXAMPLES)
    if(NOT page MATCHES "\n${heading}\n")
      message(FATAL_ERROR "the rendered page has no ${heading} section:\n${page}")
    endif()
  endforeach()
  foreach(status 0 1 2 13 70 74 130)
    if(NOT page MATCHES "\n +${status}[ ,]")
      message(FATAL_ERROR "the rendered page lists no exit status ${status}:\n${page}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
