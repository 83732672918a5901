# Strict warnings for the project's own targets.
add_library(marigold_warnings INTERFACE)
target_compile_options(marigold_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic
  # A switch over an enumeration names every enumerator (none has a default
  # in the core), so that a new one does not build until each switch says
  # what it does with it, with or without warnings as errors.
  -Werror=switch
  $<$<BOOL:${MARIGOLD_WERROR}>:-Werror>)
