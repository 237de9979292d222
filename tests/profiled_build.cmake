# The profiled build's training run left counts where the compiler of the
# build looks for them: one file per object, named by the object's path in
# the build tree with '/' as '#'. A name that no longer matches would leave
# the program built without its profile, and nothing else would show it.
# The search is a template compiled into the driver.
foreach(object driver/CMakeFiles/driver.dir/driver.cpp census/CMakeFiles/census.dir/census.cpp)
  string(REPLACE "/" "#" name "${object}.gcda")
  if(NOT EXISTS "${PROFILE}/${name}")
    message(FATAL_ERROR "no profile ${PROFILE}/${name} for ${object}")
  endif()
  file(SIZE "${PROFILE}/${name}" bytes)
  if(bytes EQUAL 0)
    message(FATAL_ERROR "the profile ${name} is empty")
  endif()
endforeach()

# The training copy's build lines go to logs of its own, not into the main
# build's.
foreach(step configure build install)
  if(NOT EXISTS "${LOGS}/profile_training-${step}-out.log")
    message(FATAL_ERROR "no log ${LOGS}/profile_training-${step}-out.log of the training copy's ${step} step")
  endif()
endforeach()
