# The training run of the profiled build, whose counts are written as the
# program ends: Leaptrail hashes the first tours from A8 and ends with status
# 1 at its limit, its normal end. A program no newer than its last run has
# its profile already.
set(stamp "${PROFILE}/trained")
if(EXISTS "${stamp}" AND NOT "${PROGRAM}" IS_NEWER_THAN "${stamp}")
  return()
endif()
file(REMOVE_RECURSE "${PROFILE}")
execute_process(COMMAND "${PROGRAM}" a8 3000000 OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the training run ended with ${status}, not at its limit")
endif()
file(TOUCH "${stamp}")
