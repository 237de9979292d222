# Installs the build tree into PREFIX and checks that leaptrail-lab and its
# manual page land beside Leaptrail's, that the installed program runs, that
# the example plugin installed with the header builds against it as the
# manual says and runs in the installed program, and that the page renders
# without a complaint from groff.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(example share/doc/leaptrail/examples/hash_plugin_example.c)
foreach(path bin/leaptrail-lab share/man/man1/leaptrail-lab.1 include/leaptrail/hash_plugin.h ${example})
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/leaptrail-lab" --list RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "FNV1A_Velmora .*test vector passes")
  message(FATAL_ERROR "installed leaptrail-lab --list: status ${rc}\n${out}")
endif()

# Both of its kinds: the seeded 64-bit descriptor and the plain function.
find_program(cc cc REQUIRED)
set(built "${PREFIX}/example.so")
execute_process(COMMAND "${cc}" -O2 -shared -fPIC -I "${PREFIX}/include" "${PREFIX}/${example}" -o "${built}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed example does not build against the installed header: ${rc}\n${err}")
endif()
execute_process(COMMAND "${PREFIX}/bin/leaptrail-lab" --plugin "${built},${built}:hash" --bits 10 --format csv a8 1000
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\n1000,FNV-1a-64,10," OR NOT out MATCHES "\n1000,example:hash,10,")
  message(FATAL_ERROR "the installed example in the installed leaptrail-lab: status ${rc}\n${out}\n${err}")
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
