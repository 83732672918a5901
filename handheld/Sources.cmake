# The application's sources, for both builds of Marigold40: the development
# twin and its in-process users here (handheld/CMakeLists.txt) and the PE
# deliverable (handheld/pe/CMakeLists.txt). The order is the PE link order.
set(MARIGOLD40_SOURCES
  TextScreen.cpp
  Font.cpp
  HandheldHost.cpp
  HandheldRules.cpp
  ProgramCommands.cpp
  Records.cpp
  Shell.cpp)
list(TRANSFORM MARIGOLD40_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
