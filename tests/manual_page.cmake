# Renders an installed manual page: groff must raise no warning on it (-ww
# turns every warning on; -z renders without writing), and out_var gets its
# plain text. Without groff out_var is empty, and the caller's checks of the
# text are skipped.
function(render_manual_page page out_var)
  set(${out_var} "" PARENT_SCOPE)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(STATUS "groff not found: the rendering of ${page} is not checked")
    return()
  endif()
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}" RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff complains about ${page} (${rc}):\n${warnings}")
  endif()
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${page}" OUTPUT_VARIABLE text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
