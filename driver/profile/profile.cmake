# Leaptrail and the lab's search workers optimised by the profile of training
# runs (GCC): copies built with -fprofile-generate, in a build tree of their
# own, make the first tours from A8 (Leaptrail hashing them, the workers
# sharing their states as in the lab), and the code is then compiled with
# what they counted (branch odds, hot and cold paths, which loops to unroll).
# Leaptrail came out about 6% sooner (alternating pairs). The copies are
# built on every build and run again whenever they changed, so that the
# profile always matches the sources.
set(profile_training_dir ${CMAKE_BINARY_DIR}/profile-training)
set(profile_dir ${CMAKE_BINARY_DIR}/profile)
include(ExternalProject)
ExternalProject_Add(
  profile_training
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${profile_training_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DLEAPTRAIL_TESTS=OFF
             -DLEAPTRAIL_PROFILE=OFF
             -DLEAPTRAIL_PROFILE_TRAINING=ON
             -DLEAPTRAIL_NATIVE=${LEAPTRAIL_NATIVE}
             "-DCMAKE_CXX_FLAGS=-fprofile-generate=${profile_dir} -fprofile-prefix-path=${profile_training_dir}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target Leaptrail parallel_tours_bench
  INSTALL_COMMAND ${CMAKE_COMMAND} -DPROGRAM=${profile_training_dir}/Leaptrail
                  -DWORKERS=${profile_training_dir}/parallel_tours_bench -DPROFILE=${profile_dir} -P ${CMAKE_CURRENT_LIST_DIR}/train.cmake
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# Leaptrail's own libraries and the workers' search; the rest of the lab runs
# beside the workers on threads the training does not make.
foreach(target driver Leaptrail census search hash numtext process search_shared lab_parallel)
  add_dependencies(${target} profile_training)
  target_compile_options(${target} PRIVATE -fprofile-use=${profile_dir} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                                           -fprofile-partial-training -Wno-missing-profile)
endforeach()

if(LEAPTRAIL_TESTS)
  add_test(NAME profiled_build COMMAND ${CMAKE_COMMAND} -DPROFILE=${profile_dir}
                                       -P ${PROJECT_SOURCE_DIR}/tests/profiled_build.cmake)
endif()
