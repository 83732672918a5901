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
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL
          FILES_MATCHING PATTERN "*.md")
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
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of each
# package's own summary below.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
if(MARIGOLD_WINDOWS)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
set(CPACK_COMPONENTS_ALL console simulator windows)
# Programs and libraries without their symbol tables, as distributions ship them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the binaries themselves: dpkg-shlibdeps reads the
# libraries each one needs and the versions of their symbols it uses. For the
# i386 simulator it finds the i386 libraries installed beside the native ones
# (multiarch: dpkg --add-architecture i386, as scripts/install-deps does); the
# platform modules it needs are the package's own, in lib/rimsim.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${MARIGOLD_RIMSIM_DIR})
# The description: a summary line, then a paragraph (CPack starts each of its
# lines with one blank, which makes it flowing text, not verbatim lines).
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME marigold)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_ARCHITECTURE ${MARIGOLD_DEB_ARCH})
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "small line-numbered BASIC interpreter
marigold is a console BASIC interpreter with numbered lines, one-character
variables and 32-bit integers, in the manner of the first home computers.
Programs are typed at the Ready prompt, run, listed, and saved and loaded as
plain text. It also runs a program file as a script, and its --check option
lists what the language would silently misread. At a terminal it edits lines,
keeps a history and writes a program it would otherwise lose to a recovery
file.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME rimsim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "handheld device simulator with the BASIC application Marigold 40
rimsim runs application libraries for a small handheld with a 160-pixel-wide
display on a stand-in for the device's platform: display, keyboard, speaker,
alert and file store. It shows the device in a terminal, in a window or
headless for scripts and tests, and comes with Marigold 40, the marigold BASIC
interpreter as a handheld application with a 40-column screen. The programs
are 32-bit x86 code, like the device's.")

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

# The manual pages, --help and the READMEs tell the same options, synopsis and
# exit statuses.
if(MARIGOLD_TESTS AND TARGET marigold)
  set(usage_programs $<TARGET_FILE:marigold>)
  if(MARIGOLD_HANDHELD_I386 AND NOT MARIGOLD_HANDHELD)
    list(APPEND usage_programs ${CMAKE_BINARY_DIR}/handheld-i386/bin/rimsim)
  endif()
  add_test(NAME Usage.ManualPagesHelpAndReadmeAgree
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check-usage.py ${PROJECT_SOURCE_DIR} ${usage_programs})
  # The language reference of docs/language.md and the manual page is the one
  # docs/reference.txt gives (the page's Reference panel is made from it), and
  # each of its examples prints what it claims.
  add_test(NAME Docs.ReferenceAgrees
    COMMAND ${PROJECT_SOURCE_DIR}/docs/reference.py check ${PROJECT_SOURCE_DIR} $<TARGET_FILE:marigold>)
endif()
