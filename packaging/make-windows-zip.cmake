# Packs the Windows programs found in BIN_DIR, SOURCE_DIR's sample license
# file, the Windows README and the license into ZIP_FILE, below FOLDER.
# Norvane.exe must be there; the server and its tools are taken when the
# cross-build has made them.
set(stage "${WORK_DIR}/${FOLDER}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}")

if(NOT EXISTS "${BIN_DIR}/Norvane.exe")
  message(FATAL_ERROR "${BIN_DIR}/Norvane.exe is missing: build the Windows manager first")
endif()
find_program(mingw_strip x86_64-w64-mingw32-strip)
foreach(program Norvane.exe kiv_lsrv.exe kiv_stop.exe kiv_query.exe kiv_client.exe kiv_report.exe)
  if(EXISTS "${BIN_DIR}/${program}")
    file(COPY "${BIN_DIR}/${program}" DESTINATION "${stage}")
    if(mingw_strip)
      execute_process(COMMAND "${mingw_strip}" "${stage}/${program}" RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "cannot strip ${program}")
      endif()
    endif()
  endif()
endforeach()

# Text for Windows: every line ended by CR LF.
function(copy_as_windows_text source target)
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${stage}/${target}" "${text}")
endfunction()
copy_as_windows_text("${SOURCE_DIR}/server/sample/kiv.lic" kiv.lic)
copy_as_windows_text("${SOURCE_DIR}/packaging/windows/README.txt" README.txt)
copy_as_windows_text("${SOURCE_DIR}/LICENSE" LICENSE.txt)

file(REMOVE "${ZIP_FILE}")
get_filename_component(zip_dir "${ZIP_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${zip_dir}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP_FILE}" --format=zip "${FOLDER}"
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "cannot write ${ZIP_FILE}")
endif()
