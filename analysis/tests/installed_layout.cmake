# Install the analyze component into PREFIX and check that the installed
# command prints what the one in the build tree prints, through the module
# MODULE (leaptrail_stats) installed beside its package.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
          --component analyze
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the analyze component failed: ${rc}")
endif()

# Every module of the package beside the script and the lab's module, and
# nothing else.
get_filename_component(source_dir "${SOURCE_SCRIPT}" DIRECTORY)
file(GLOB_RECURSE package RELATIVE "${source_dir}"
     "${source_dir}/leaptrail_analyze/*.py")
list(FILTER package EXCLUDE REGEX "__pycache__")
if(NOT package)
  message(FATAL_ERROR "no package leaptrail_analyze beside ${SOURCE_SCRIPT}")
endif()
list(APPEND package "${MODULE}")
file(GLOB_RECURSE installed_package RELATIVE "${PREFIX}/share/leaptrail"
     "${PREFIX}/share/leaptrail/*")
list(SORT package)
list(SORT installed_package)
if(NOT package STREQUAL installed_package)
  message(FATAL_ERROR "installed in share/leaptrail: ${installed_package}; "
                      "the package and module: ${package}")
endif()
foreach(path bin/leaptrail-analyze share/man/man1/leaptrail-analyze.1)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/leaptrail-analyze" "${FIXTURE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE installed
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed leaptrail-analyze failed (${rc}): ${err}")
endif()
execute_process(COMMAND "${BUILD_TREE_SCRIPT}" "${FIXTURE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE built)
if(NOT installed STREQUAL built OR NOT installed MATCHES "133,221,444"
   OR NOT installed MATCHES "verdict")
  message(FATAL_ERROR "installed output differs:\n${installed}\n"
                      "build tree output:\n${built}")
endif()

# The installed module is the one used: without it the command says what
# is missing and stops with status 2.
set(module "${PREFIX}/share/leaptrail/${MODULE}")
file(RENAME "${module}" "${module}.away")
execute_process(COMMAND "${PREFIX}/bin/leaptrail-analyze" "${FIXTURE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "needs leaptrail_stats" OR out)
  message(FATAL_ERROR "without its module the installed command gave "
                      "${rc}:\n${out}${err}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../../tests/manual_page.cmake")
render_manual_page("${PREFIX}/share/man/man1/leaptrail-analyze.1" text)
if(text)
  foreach(words "--level" "--plot" "EXIT STATUS" "130" "10,000,000,000")
    if(NOT text MATCHES "${words}")
      message(FATAL_ERROR "the rendered page does not mention ${words}:\n${text}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed leaptrail-analyze runs from ${PREFIX}")
