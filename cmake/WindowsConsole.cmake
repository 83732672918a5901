# marigold.exe: the console program for Windows and its msvcrt runtime, cross
# built by MinGW-w64 from the same core and command loop, in a sub-build of
# its own. It is always optimised: it is what the .zip ships.
include(ExternalProject)
set(MARIGOLD_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/console-win64)
set(MARIGOLD_WINDOWS_EXE ${MARIGOLD_WINDOWS_BINARY_DIR}/bin/marigold.exe)
ExternalProject_Add(console_win64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${MARIGOLD_WINDOWS_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DMARIGOLD_CONSOLE=ON
    -DMARIGOLD_HANDHELD=OFF
    -DMARIGOLD_HANDHELD_I386=OFF
    -DMARIGOLD_WINDOWS=OFF
    -DMARIGOLD_BENCH=OFF
    -DMARIGOLD_TESTS=OFF
    -DMARIGOLD_WERROR=${MARIGOLD_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target marigold
  BUILD_BYPRODUCTS ${MARIGOLD_WINDOWS_EXE}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
