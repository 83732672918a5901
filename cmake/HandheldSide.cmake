# The handheld side (application, platform stand-in, simulator) as i386 code in
# a sub-build of its own, configured with the i386 toolchain. Its tests join
# this build's ctest run.
include(ExternalProject)
set(MARIGOLD_HANDHELD_BINARY_DIR ${CMAKE_BINARY_DIR}/handheld-i386)
ExternalProject_Add(handheld_i386
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${MARIGOLD_HANDHELD_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/i386.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DMARIGOLD_CONSOLE=OFF
    -DMARIGOLD_HANDHELD=ON
    -DMARIGOLD_HANDHELD_I386=OFF
    -DMARIGOLD_BENCH=OFF
    -DMARIGOLD_TESTS=${MARIGOLD_TESTS}
    -DMARIGOLD_WERROR=${MARIGOLD_WERROR}
    -DMARIGOLD_SANITIZE=${MARIGOLD_SANITIZE}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

if(MARIGOLD_TESTS)
  # ctest reads the sub-build's tests once it has been built.
  set(handheld_tests ${CMAKE_BINARY_DIR}/HandheldTests.cmake)
  file(WRITE ${handheld_tests}
    "if(EXISTS \"${MARIGOLD_HANDHELD_BINARY_DIR}/CTestTestfile.cmake\")\n"
    "  subdirs(\"${MARIGOLD_HANDHELD_BINARY_DIR}\")\n"
    "else()\n"
    "  message(WARNING \"The handheld side has not been built: its tests are missing\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${handheld_tests})
endif()
