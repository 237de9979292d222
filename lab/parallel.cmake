# The search split across worker processes, its tests and its benchmark.
add_library(lab_parallel STATIC ${CMAKE_CURRENT_LIST_DIR}/parallel_tours.cpp)
target_include_directories(lab_parallel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(lab_parallel PUBLIC search_shared Threads::Threads)

# Programs that run the search without the census take the search's seams
# from this one: census_tour forwards to tour_sink; the run's end comes
# with the search.
set(lab_parallel_seams ${CMAKE_CURRENT_LIST_DIR}/sink.cpp)

if(LEAPTRAIL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(parallel_tours_test ${PROJECT_SOURCE_DIR}/tests/parallel_tours_test.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/plain_play.cpp ${lab_parallel_seams}
                                     ${CMAKE_CURRENT_LIST_DIR}/tests/stream_tours.cpp)
  target_include_directories(parallel_tours_test PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/census
                                                         ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_link_libraries(parallel_tours_test PRIVATE lab_parallel GTest::gtest GTest::gtest_main)
  gtest_discover_tests(parallel_tours_test DISCOVERY_TIMEOUT 60)

  # The same tests with the workers' shared states so few that they are
  # overwritten, and their ring comes round, all the time.
  add_executable(parallel_tours_small_test ${PROJECT_SOURCE_DIR}/tests/parallel_tours_test.cpp
                                           ${PROJECT_SOURCE_DIR}/tests/plain_play.cpp ${lab_parallel_seams}
                                           ${CMAKE_CURRENT_LIST_DIR}/parallel_tours.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/tests/stream_tours.cpp)
  target_include_directories(parallel_tours_small_test PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/census
                                                               ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_link_libraries(parallel_tours_small_test PRIVATE search_shared_small GTest::gtest GTest::gtest_main)
  gtest_discover_tests(parallel_tours_small_test TEST_PREFIX "FewSharedStates." DISCOVERY_TIMEOUT 60)
endif()

# The profiled build's training tree runs the benchmark as the workers'
# training run, and has their ends write what they counted.
if(LEAPTRAIL_PROFILE_TRAINING)
  target_compile_definitions(lab_parallel PRIVATE LEAPTRAIL_PROFILE_TRAINING)
endif()
if(LEAPTRAIL_BENCH OR LEAPTRAIL_PROFILE_TRAINING)
  add_executable(parallel_tours_bench ${PROJECT_SOURCE_DIR}/bench/parallel_tours_bench.cpp ${lab_parallel_seams})
  target_include_directories(parallel_tours_bench PRIVATE ${PROJECT_SOURCE_DIR}/census)
  target_link_libraries(parallel_tours_bench PRIVATE lab_parallel)
endif()
