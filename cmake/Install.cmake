# Where each deliverable goes on install (GNUInstallDirs, as Debian users
# expect), and the packages CPack makes of them:
#   console    marigold, its manual page, README and examples (.deb "marigold")
#   simulator  rimsim with the platform modules and the application in a
#              private folder, its manual page (.deb "rimsim", i386 code)
#   windows    marigold.exe, README and examples (.zip only)
# The handheld side is built in a sub-build of its own; its rules run as part
# of this build's install.
include(GNUInstallDirs)

# The simulator, the platform modules and the application sit together, so
# that each finds the others beside itself.
set(MARIGOLD_RIMSIM_DIR lib/rimsim)

# Manual pages, with the version filled in, compressed as Debian keeps them
# (gzip -n: no name or time stamp inside).
function(marigold_man_page name component)
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${PROJECT_SOURCE_DIR}/man/${name} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9n -c ${page} > ${page}.gz
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${name}")
  add_custom_target(man_${component} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# What Debian keeps beside every package's files in share/doc/<package>: the
# licence as a machine-readable copyright file, made from LICENSE so that the
# two cannot differ, and the changelog, compressed without a name or time stamp.
function(marigold_package_docs package component)
  set(folder ${CMAKE_BINARY_DIR}/deb/${package})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  # The holder from the copyright line, the text from what follows it.
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)")
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${folder}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Marigold\n"
    "Upstream-Contact: Marigold maintainers <marigold@example.org>\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${licence}\n")
  set(MARIGOLD_DEB_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.in ${folder}/changelog @ONLY)
  add_custom_command(OUTPUT ${folder}/changelog.gz
    COMMAND gzip -9n -c ${folder}/changelog > ${folder}/changelog.gz
    DEPENDS ${folder}/changelog
    COMMENT "Compressing the changelog of ${package}")
  add_custom_target(changelog_${component} ALL DEPENDS ${folder}/changelog.gz)
  install(FILES ${folder}/copyright ${folder}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

# The console side (this build).
if(TARGET marigold AND NOT WIN32)
  install(TARGETS marigold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
  marigold_man_page(marigold.1 console)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/marigold COMPONENT console)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/marigold/examples COMPONENT console)
  # The pages the README links to.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/marigold/docs
          COMPONENT console FILES_MATCHING PATTERN "*.md")
  marigold_package_docs(marigold console)
endif()

# The handheld side, when this is its build.
if(TARGET rimsim AND TARGET Marigold40)
  # $ORIGIN in the build tree too (all of them sit in bin/ there): an install
  # then changes no bytes, and no build folder is written into the files.
  set_target_properties(rimsim rimos ribbon Marigold40 PROPERTIES
    INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS rimsim rimos ribbon
          RUNTIME DESTINATION ${MARIGOLD_RIMSIM_DIR} COMPONENT simulator
          LIBRARY DESTINATION ${MARIGOLD_RIMSIM_DIR} COMPONENT simulator
          NAMELINK_SKIP)
  # The application as the device loads it: the PE deliverable when it is
  # built, else the ELF twin under the same name.
  if(MARIGOLD40_PE)
    install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Marigold40.dll
            DESTINATION ${MARIGOLD_RIMSIM_DIR} COMPONENT simulator)
  else()
    install(FILES $<TARGET_FILE:Marigold40> DESTINATION ${MARIGOLD_RIMSIM_DIR}
            RENAME Marigold40.dll COMPONENT simulator)
  endif()
  # rimsim on the path is a link to the one in its folder.
  file(RELATIVE_PATH link_target /usr/${CMAKE_INSTALL_BINDIR} /usr/${MARIGOLD_RIMSIM_DIR}/rimsim)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/rimsim\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    message(STATUS \"Installing: \${link} -> ${link_target}\")
    file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)"
    COMPONENT simulator)
  marigold_man_page(rimsim.1 simulator)
  install(FILES ${PROJECT_SOURCE_DIR}/simulator/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rimsim COMPONENT simulator)
  install(FILES ${PROJECT_SOURCE_DIR}/handheld/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rimsim RENAME Marigold40.md COMPONENT simulator)
  marigold_package_docs(rimsim simulator)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/rimsim.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME rimsim COMPONENT simulator)
endif()
