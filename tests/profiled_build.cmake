# The profiled build's training runs left counts where the compiler of the
# build looks for them: one file per object, named by the object's path in
# the build tree with '/' as '#'. A name that no longer matches would leave
# the program built without its profile, and nothing else would show it.
foreach(object search/CMakeFiles/search.dir/search.cpp census/CMakeFiles/census.dir/census.cpp
               search/CMakeFiles/search_shared.dir/search.cpp CMakeFiles/lab_parallel.dir/lab/parallel_tours.cpp)
  string(REPLACE "/" "#" name "${object}.gcda")
  if(NOT EXISTS "${PROFILE}/${name}")
    message(FATAL_ERROR "no profile ${PROFILE}/${name} for ${object}")
  endif()
  file(SIZE "${PROFILE}/${name}" bytes)
  if(bytes EQUAL 0)
    message(FATAL_ERROR "the profile ${name} is empty")
  endif()
endforeach()

# The workers' search runs only in the workers, which are ended by a signal:
# each process that wrote its counts is one run in the file's summary (its
# tag, a1000000, and length 8, then the runs, little-endian), and the
# training's reader process is one of them.
file(READ "${PROFILE}/search#CMakeFiles#search_shared.dir#search.cpp.gcda" data HEX)
string(FIND "${data}" "000000a108000000" at)
if(at LESS 0)
  message(FATAL_ERROR "the workers' profile has no summary")
endif()
math(EXPR at "${at} + 16")
string(SUBSTRING "${data}" ${at} 8 word)
string(SUBSTRING "${word}" 6 2 b3)
string(SUBSTRING "${word}" 4 2 b2)
string(SUBSTRING "${word}" 2 2 b1)
string(SUBSTRING "${word}" 0 2 b0)
math(EXPR runs "0x${b3}${b2}${b1}${b0}")
if(runs LESS 2)
  message(FATAL_ERROR "the workers' profile holds ${runs} run: no worker wrote its counts")
endif()
