# Strict warnings for the project's own targets.
add_library(marigold_warnings INTERFACE)
target_compile_options(marigold_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic
  $<$<BOOL:${MARIGOLD_WERROR}>:-Werror>)
