# Leaptrail and the lab optimised by the profile of training runs (GCC):
# copies built with -fprofile-generate, in a build tree of their own, hash the
# first tours from A8, and the programs are then compiled with what they
# counted (branch odds, hot and cold paths, which loops to unroll). The copies
# are built on every build and run again whenever they changed, so that the
# profile always matches the sources.
set(profile_training_dir ${CMAKE_BINARY_DIR}/profile-training)
set(profile_dir ${CMAKE_BINARY_DIR}/profile)
set(profile_targets driver Leaptrail census search hash numtext process board)
set(profile_programs Leaptrail)
set(profile_lab "")
if(TARGET leaptrail-lab)
  list(APPEND profile_targets lab_tours lab leaptrail-lab)
  list(APPEND profile_programs leaptrail-lab)
  set(profile_lab ${profile_training_dir}/leaptrail-lab)
endif()
include(ExternalProject)
ExternalProject_Add(
  profile_training
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${profile_training_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DLEAPTRAIL_TESTS=OFF
             -DLEAPTRAIL_PROFILE=OFF
             -DLEAPTRAIL_NATIVE=${LEAPTRAIL_NATIVE}
             # The lab counts on many threads at once: its counters are updated
             # atomically, or the profile would not add up.
             "-DCMAKE_CXX_FLAGS=-fprofile-generate=${profile_dir} -fprofile-prefix-path=${profile_training_dir} -fprofile-update=atomic"
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target ${profile_programs}
  INSTALL_COMMAND ${CMAKE_COMMAND} -DPROGRAM=${profile_training_dir}/Leaptrail
                  -DLAB=${profile_lab} -DPROFILE=${profile_dir}
                  -P ${CMAKE_CURRENT_LIST_DIR}/train.cmake
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

foreach(target ${profile_targets})
  add_dependencies(${target} profile_training)
  target_compile_options(${target} PRIVATE -fprofile-use=${profile_dir} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                                           -fprofile-partial-training -Wno-missing-profile)
endforeach()

if(LEAPTRAIL_TESTS)
  set(profile_has_lab OFF)
  if(TARGET leaptrail-lab)
    set(profile_has_lab ON)
  endif()
  add_test(NAME profiled_build COMMAND ${CMAKE_COMMAND} -DPROFILE=${profile_dir} -DLAB=${profile_has_lab}
                                       -P ${PROJECT_SOURCE_DIR}/tests/profiled_build.cmake)
endif()
