# Builds Marigold40.dll again in another folder and compares it byte for byte
# with the one already built.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DEXPECTED=... -DARGUMENTS=a|b|... -P CheckPeReproducible.cmake
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} ${arguments}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "configuring the second PE build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "the second PE build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${BUILD_DIR}/bin/Marigold40.dll
                RESULT_VARIABLE different)
file(REMOVE_RECURSE ${BUILD_DIR})
if(different)
  message(FATAL_ERROR "${EXPECTED} and the second build's Marigold40.dll differ")
endif()
message(STATUS "the second build gave the same bytes")
