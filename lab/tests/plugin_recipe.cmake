# Runs the plugin recipe of CONTRIBUTING.md ("Adding a hash") as a reader
# would, its commands exactly as written, from a directory laid out as the
# top of the source tree: lab/ is the source's, build/release/leaptrail-lab
# the built program. The example plugin must build and run under both seeds,
# each seed its own rows and a verdict across them.
#
#   cmake -DSOURCE_DIR=... -DLAB=... -DSCRATCH=... -P plugin_recipe.cmake
file(STRINGS "${SOURCE_DIR}/CONTRIBUTING.md" lines)
set(in_section FALSE)
set(in_block FALSE)
set(commands)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ")
    set(in_section FALSE)
    if(line STREQUAL "## Adding a hash")
      set(in_section TRUE)
    endif()
  elseif(in_section AND line MATCHES "^ *```")
    if(in_block)
      set(in_block FALSE)
    else()
      set(in_block TRUE)
    endif()
  elseif(in_section AND in_block)
    string(STRIP "${line}" line)
    list(APPEND commands "${line}")
  endif()
endforeach()
list(LENGTH commands count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "CONTRIBUTING.md's \"Adding a hash\" holds ${count} commands, not its two: ${commands}")
endif()
list(GET commands 0 build)
list(GET commands 1 run)
if(NOT build MATCHES "^cc .*lab/examples/hash_plugin_example\\.c" OR NOT run MATCHES "^\\./build/release/leaptrail-lab ")
  message(FATAL_ERROR "the recipe's commands are not the example's build and run:\n${build}\n${run}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/build/release")
file(CREATE_LINK "${SOURCE_DIR}/lab" "${SCRATCH}/lab" SYMBOLIC)
file(CREATE_LINK "${LAB}" "${SCRATCH}/build/release/leaptrail-lab" SYMBOLIC)

execute_process(COMMAND sh -c "${build}" WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${build}\nstatus ${rc}\n${err}")
endif()
execute_process(COMMAND sh -c "${run}" WORKING_DIRECTORY "${SCRATCH}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${run}\nstatus ${rc}\n${out}\n${err}")
endif()
foreach(shown "\n  FNV-1a-64@0 " "\n  FNV-1a-64@1 " "\nFNV-1a-64@0 +[a-z]" "\nFNV-1a-64@1 +[a-z]"
              "\nFNV-1a-64 +across 2 seeds: ")
  if(NOT out MATCHES "${shown}")
    message(FATAL_ERROR "${run}\nshows no \"${shown}\":\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
