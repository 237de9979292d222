# Leaptrail optimised by the profile of a training run (GCC): a copy built
# with -fprofile-generate, in a build tree of its own, hashes the first tours
# from A8, and the program is then compiled with what it counted (branch
# odds, hot and cold paths, which loops to unroll); docs/performance.md gives
# what it earns. The copy is built on every build and run again whenever it
# changed, so that the profile always matches the sources. The lab is built
# without one: trained on a run of its own it was no sooner.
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
             -DLEAPTRAIL_NATIVE=${LEAPTRAIL_NATIVE}
             "-DCMAKE_CXX_FLAGS=-fprofile-generate=${profile_dir} -fprofile-prefix-path=${profile_training_dir}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target Leaptrail
  INSTALL_COMMAND ${CMAKE_COMMAND} -DPROGRAM=${profile_training_dir}/Leaptrail -DPROFILE=${profile_dir}
                  -P ${CMAKE_CURRENT_LIST_DIR}/train.cmake
  BUILD_ALWAYS ON
  # The copy's own build lines go to logs of its own, beside it, so that
  # the main build's log says only what happens; a failure shows them.
  LOG_DIR ${profile_training_dir}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Add_Step(
  profile_training say
  COMMENT "Leaptrail's profile: a copy built to count, trained on a8 3000000 when changed (logs in ${profile_training_dir})"
  DEPENDERS configure
  ALWAYS ON)

# Leaptrail's own libraries.
foreach(target driver Leaptrail census search hash numtext process board)
  add_dependencies(${target} profile_training)
  target_compile_options(${target} PRIVATE -fprofile-use=${profile_dir} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                                           -fprofile-partial-training -Wno-missing-profile)
endforeach()

if(LEAPTRAIL_TESTS)
  add_test(NAME profiled_build COMMAND ${CMAKE_COMMAND} -DPROFILE=${profile_dir} -DLOGS=${profile_training_dir}
                                       -P ${PROJECT_SOURCE_DIR}/tests/profiled_build.cmake)
endif()
