# Run by CPack before it packs the staged files: every file and folder gets the
# time SOURCE_DATE_EPOCH, so that archives do not record when they were built.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
