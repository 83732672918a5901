# The packages, made by `cpack` in <build>/packages:
#   marigold_<version>_<arch>.deb   the console interpreter
#   rimsim_<version>_i386.deb       the simulator with Marigold 40
#   marigold-<version>-win64.zip    marigold.exe, README and examples
# The version is the top project()'s. Packages are reproducible: their time
# stamps are SOURCE_DATE_EPOCH (by default the time of the last commit), and
# the build leaves no paths inside the files.

# The handheld side's install rules run as part of this build's install.
if(MARIGOLD_HANDHELD_I386 AND NOT MARIGOLD_HANDHELD)
  install(CODE "include(\"${CMAKE_BINARY_DIR}/handheld-i386/cmake_install.cmake\")" COMPONENT simulator)
endif()

# marigold.exe for the .zip only: `cmake --install` on Linux leaves it out.
if(MARIGOLD_WINDOWS)
  install(PROGRAMS ${MARIGOLD_WINDOWS_EXE} DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
endif()

# The time stamp for the packages' files.
set(MARIGOLD_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(MARIGOLD_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE MARIGOLD_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR MARIGOLD_SOURCE_DATE_EPOCH STREQUAL "")
    set(MARIGOLD_SOURCE_DATE_EPOCH 1796083200)  # 2026-12-01, for a tree without history
  endif()
endif()

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE MARIGOLD_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(MARIGOLD_DEB_ARCH STREQUAL "")
  set(MARIGOLD_DEB_ARCH amd64)
endif()

set(CPACK_PACKAGE_NAME marigold)
set(CPACK_PACKAGE_VENDOR "Marigold")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Marigold maintainers <marigold@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small line-numbered BASIC interpreter")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
if(MARIGOLD_WINDOWS)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
set(CPACK_COMPONENTS_ALL console simulator windows)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME marigold)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_ARCHITECTURE ${MARIGOLD_DEB_ARCH})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "small line-numbered BASIC interpreter
 marigold is a console BASIC interpreter with numbered lines, one-character
 variables and 32-bit integers. Programs are saved and loaded as plain text.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME rimsim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
# The sub-build links the window front end when the i386 SDL2 is there.
if(EXISTS /usr/lib/i386-linux-gnu/pkgconfig/sdl2.pc)
  string(APPEND CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS ", libsdl2-2.0-0 (>= 2.0.12)")
endif()
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "device simulator with the handheld BASIC Marigold 40
 rimsim runs handheld application libraries on a stand-in for the device's
 platform, in a terminal, a window or headless, and comes with Marigold 40,
 the BASIC interpreter as a handheld application.")

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_WINDOWS_FILE_NAME marigold-${PROJECT_VERSION}-win64)

# Per generator: the .deb packages take the Linux components, the .zip the
# Windows one; every file gets the same time stamp.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPerGenerator.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${MARIGOLD_SOURCE_DATE_EPOCH})\n"
  "endif()\n"
  "if(CPACK_GENERATOR STREQUAL \"ZIP\")\n"
  "  set(CPACK_COMPONENTS_ALL windows)\n"
  "else()\n"
  "  set(CPACK_COMPONENTS_ALL console simulator)\n"
  "endif()\n")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageTimestamps.cmake)

include(CPack)

# Installing and packaging, checked on the built tree: what is installed
# works, and the .deb packages hold working programs.
if(MARIGOLD_TESTS AND NOT MARIGOLD_SANITIZE AND TARGET marigold)
  set(with_simulator OFF)
  if(MARIGOLD_HANDHELD_I386 AND NOT MARIGOLD_HANDHELD)
    set(with_simulator ON)
  endif()
  add_test(NAME Packaging.InstallIntoAPrefix
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check-install
            ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${with_simulator})
  add_test(NAME Packaging.DebianPackagesRunTheTour
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check-deb
            ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${with_simulator})
  set_tests_properties(Packaging.InstallIntoAPrefix Packaging.DebianPackagesRunTheTour PROPERTIES TIMEOUT 300)
endif()
