# The training runs of the profiled build, whose counts are written as the
# programs end: Leaptrail hashes the first tours from A8 and ends with status
# 1 at its limit, its normal end; the lab hashes them with Leaptrail's two
# hashes, its search split across four workers. Programs no newer than their
# last runs have their profile already.
set(stamp "${PROFILE}/trained")
set(stale FALSE)
if(NOT EXISTS "${stamp}" OR "${PROGRAM}" IS_NEWER_THAN "${stamp}")
  set(stale TRUE)
endif()
if(LAB AND "${LAB}" IS_NEWER_THAN "${stamp}")
  set(stale TRUE)
endif()
if(NOT stale)
  return()
endif()
file(REMOVE_RECURSE "${PROFILE}")
execute_process(COMMAND "${PROGRAM}" a8 3000000 OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the training run ended with ${status}, not at its limit")
endif()
if(LAB)
  execute_process(COMMAND "${LAB}" --hash FNV1A_Velmora,CRC32 --threads 6 --bits 24 --format report a8 30000000
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the lab's training run ended with ${status}")
  endif()
endif()
file(TOUCH "${stamp}")
