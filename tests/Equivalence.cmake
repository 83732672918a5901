# The run cache's equivalence suite: generated programs through the cached and the plain run loop.
add_executable(marigold_equivalence_tests FastPathEquivalenceTest.cpp)
target_link_libraries(marigold_equivalence_tests PRIVATE marigold_core GTest::gtest_main marigold_warnings)
gtest_discover_tests(marigold_equivalence_tests DISCOVERY_TIMEOUT 60)
