# The Windows .zip: Norvane.exe with the Windows server and tools that the
# cross-build made, the sample license file and a README, the text files
# with CR LF line ends. Target windows_zip writes
# <build>/packages/kiv-<version>-windows.zip.
if(KIV_BUILD_WINDOWS)
  set(zip_file ${CMAKE_BINARY_DIR}/packages/kiv-${PROJECT_VERSION}-windows.zip)
  add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND}
            -DBIN_DIR=${CMAKE_BINARY_DIR}/bin
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/windows-zip
            -DZIP_FILE=${zip_file}
            -DFOLDER=kiv-${PROJECT_VERSION}-windows
            -P ${CMAKE_CURRENT_SOURCE_DIR}/make-windows-zip.cmake
    BYPRODUCTS ${zip_file}
    COMMENT "Packing ${zip_file}"
    VERBATIM)
  add_dependencies(windows_zip norvane_windows)
endif()
