# The handheld side (application, platform stand-in, simulator) as i386 code in
# a sub-build of its own, configured with the i386 toolchain. Its tests join
# this build's ctest run.
include(ExternalProject)

# The deliverable Marigold40.dll, a PE DLL from the MinGW-w64 cross compiler,
# in a sub-build of its own. Its flags are fixed (no sanitizers, no debug
# information), so every preset builds the same bytes.
set(MARIGOLD_HANDHELD_PE_BINARY_DIR ${CMAKE_BINARY_DIR}/handheld-pe)
set(pe_arguments
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE=-O2
  -DCMAKE_CXX_FLAGS_RELEASE=-O2
  -DMARIGOLD_HANDHELD_PE=ON
  -DMARIGOLD_CONSOLE=OFF
  -DMARIGOLD_HANDHELD_I386=OFF
  -DMARIGOLD_BENCH=OFF
  -DMARIGOLD_TESTS=OFF
  -DMARIGOLD_WERROR=${MARIGOLD_WERROR})
ExternalProject_Add(handheld_pe
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${MARIGOLD_HANDHELD_PE_BINARY_DIR}
  CMAKE_ARGS ${pe_arguments}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

set(MARIGOLD_HANDHELD_BINARY_DIR ${CMAKE_BINARY_DIR}/handheld-i386)
ExternalProject_Add(handheld_i386
  DEPENDS handheld_pe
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
    -DMARIGOLD40_PE=${MARIGOLD_HANDHELD_PE_BINARY_DIR}/bin/Marigold40.dll
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

if(MARIGOLD_TESTS AND NOT MARIGOLD_SANITIZE)
  # The deliverable is reproducible: a second build in a folder elsewhere gives
  # the same bytes. (Once per workflow: the sanitize run builds the same file.)
  string(REPLACE ";" "|" pe_arguments_text "${pe_arguments}")
  add_test(NAME pe.SameBytesFromAnotherBuildFolder
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}/handheld-pe-again
            -DEXPECTED=${MARIGOLD_HANDHELD_PE_BINARY_DIR}/bin/Marigold40.dll -DARGUMENTS=${pe_arguments_text}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckPeReproducible.cmake)
  set_tests_properties(pe.SameBytesFromAnotherBuildFolder PROPERTIES TIMEOUT 600)
endif()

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
