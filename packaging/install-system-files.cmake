# Run by `cmake --install` (and so by CPack): installs what depends on the
# prefix, which may be given only at install time. The app-defaults file
# goes to /etc/X11/app-defaults for a /usr install, where Xt looks, and
# below the prefix otherwise; the desktop entry names the program
# directory's kiv_mgr by its full path.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(app_defaults_dir /etc/X11/app-defaults)
else()
  set(app_defaults_dir "${CMAKE_INSTALL_PREFIX}/etc/X11/app-defaults")
endif()
file(INSTALL DESTINATION "${app_defaults_dir}" TYPE FILE FILES "${KIV_SOURCE_DIR}/unix/ServerManager")

set(program "${CMAKE_INSTALL_PREFIX}/${KIV_PROGRAMDIR}/kiv_mgr")
string(REGEX REPLACE "/+" "/" program "${program}")
# A desktop entry's Exec= quotes a path with blanks or special characters,
# backslash before ", `, $ and \ inside the quotes, and doubles every % and
# then every backslash of the whole value.
set(exec "${program}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`%[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
file(READ "${KIV_SOURCE_DIR}/packaging/kiv_mgr.desktop.in" entry)
string(REPLACE "@KIV_MGR_PATH@" "${exec}" entry "${entry}")
# Written beside the build first, in a folder of this install's own, so
# that installs to two places at once do not share the file.
string(MD5 install_id "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(WRITE "${KIV_WORK_DIR}/${install_id}/kiv_mgr.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KIV_DATAROOTDIR}/applications" TYPE FILE
     FILES "${KIV_WORK_DIR}/${install_id}/kiv_mgr.desktop")
