# The training runs of the profiled build, whose counts are written as the
# programs end: Leaptrail hashes the first tours from A8 and ends with status
# 1 at its limit, its normal end; the lab's workers make the first tours from
# A8 between them, sharing their states. Programs no newer than their last
# runs have their profile already.
set(stamp "${PROFILE}/trained")
if(EXISTS "${stamp}" AND NOT "${PROGRAM}" IS_NEWER_THAN "${stamp}" AND NOT "${WORKERS}" IS_NEWER_THAN "${stamp}")
  return()
endif()
file(REMOVE_RECURSE "${PROFILE}")
execute_process(COMMAND "${PROGRAM}" a8 3000000 OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the training run ended with ${status}, not at its limit")
endif()
execute_process(COMMAND "${WORKERS}" 30000000 4 OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the workers' training run ended with ${status}")
endif()
file(TOUCH "${stamp}")
