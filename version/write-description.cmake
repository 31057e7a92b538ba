# Writes OUTPUT, a header defining KIV_BUILD_DESCRIPTION as the git
# description of SOURCE_DIR ("unknown" outside a git checkout). The file is
# rewritten only when the text changes, so an unchanged tree rebuilds
# nothing.
find_package(Git QUIET)
set(description "unknown")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --tags --dirty
    OUTPUT_VARIABLE git_output
    RESULT_VARIABLE git_result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(git_result EQUAL 0 AND NOT git_output STREQUAL "")
    set(description "${git_output}")
  endif()
endif()
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "_" description "${description}")
set(text "// Written at build time by write-description.cmake.\n#define KIV_BUILD_DESCRIPTION \"${description}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_text)
  if(old_text STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
