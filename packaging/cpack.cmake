# The Debian package, laid out for /usr, and the .tar.gz to run where it is
# unpacked: `cmake --build --preset packages` writes them to
# <build>/packages/.
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KIV License Server Manager developers")
set(CPACK_PACKAGE_CONTACT "KIV License Server Manager developers <kiv@lists.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administration front end of the KIV floating-license server")
set(CPACK_PACKAGE_DESCRIPTION "kiv_mgr, an X11/Motif window that starts, stops and queries the KIV
license server, shows its license file and log, and turns the log into a
usage report; kiv_report writes the same report from the command line.
The package also holds the license server kiv_lsrv with its stop tool
kiv_stop, its query tool kiv_query and the demonstration client kiv_client,
and the systemd service kiv-lsrv, not enabled. The administrators in the
group kiv share the program directory /var/lib/kiv, the license file
/etc/kiv/kiv.lic and the log in /var/log/kiv.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# The tree is installed for /usr into a staging directory, so that the
# paths decided at install time (/etc, /var, the unit) are those of the
# installed system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the programs' libraries (Motif, Xt, X11, the C and C++
# run-times), as dpkg-shlibdeps finds them, and ps (the manager's status
# comes from the process list) and adduser (the user and group kiv).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps, adduser, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The .tar.gz: the "portable" component in kiv-VERSION/.
set(KIV_TGZ ${CPACK_OUTPUT_FILE_PREFIX}/kiv-${PROJECT_VERSION}-Linux.tar.gz)
add_custom_target(portable_tgz
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${KIV_TGZ}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make-portable-tgz.cmake
  COMMENT "Writing ${KIV_TGZ}"
  VERBATIM)
add_dependencies(portable_tgz ${kiv_programs} kiv_install_files)

# All three packages in one step: `cmake --build --preset packages`.
add_custom_target(packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Writing the .deb to ${CPACK_OUTPUT_FILE_PREFIX}"
  VERBATIM)
add_dependencies(packages ${kiv_programs} kiv_install_files portable_tgz)
if(TARGET windows_zip)
  add_dependencies(packages windows_zip)
endif()
