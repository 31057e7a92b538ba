# Run by `cmake --install` (and so by CPack): installs what depends on the
# prefix, which may be given only at install time. For a /usr install the
# system's own folders are used (/etc, /var, /run, /lib/systemd); for any
# other prefix, folders of the same names below it.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(etc /etc)
  set(var /var)
  set(run /run)
  set(systemd_units /lib/systemd/system)
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
  set(var "${CMAKE_INSTALL_PREFIX}/var")
  set(run "${CMAKE_INSTALL_PREFIX}/var/run")
  set(systemd_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(programs "${CMAKE_INSTALL_PREFIX}/${KIV_PROGRAMDIR}")
string(REGEX REPLACE "/+" "/" programs "${programs}")
set(program_dir "${var}/lib/kiv")
set(KIV_ETC "${etc}/kiv")
set(KIV_LOG "${var}/log/kiv")
set(KIV_RUN "${run}/kiv")
# Written beside the build first, in a folder of this install's own, so
# that installs to two places at once do not share the files.
string(MD5 install_id "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${KIV_WORK_DIR}/${install_id}")
file(REMOVE_RECURSE "${work}")

file(INSTALL DESTINATION "${etc}/X11/app-defaults" TYPE FILE FILES "${KIV_SOURCE_DIR}/unix/ServerManager")

# The license file, with its socket where both the service and a server
# started from kiv_mgr serve.
set(KIV_PROGRAMS "${programs}")
configure_file("${KIV_SOURCE_DIR}/packaging/system/kiv.lic.in" "${work}/kiv.lic" @ONLY)
file(INSTALL DESTINATION "${KIV_ETC}" TYPE FILE FILES "${work}/kiv.lic")

# The shared program directory: links to the programs, the license file
# and the log; absolute where they reach into another top folder.
file(MAKE_DIRECTORY "${work}/links")
foreach(program kiv_mgr kiv_lsrv kiv_stop kiv_query kiv_client kiv_report)
  file(CREATE_LINK "${programs}/${program}" "${work}/links/${program}" SYMBOLIC)
endforeach()
file(CREATE_LINK "${KIV_ETC}/kiv.lic" "${work}/links/kiv.lic" SYMBOLIC)
file(RELATIVE_PATH log_from_program_dir "${program_dir}" "${KIV_LOG}/server.log")
file(CREATE_LINK "${log_from_program_dir}" "${work}/links/server.log" SYMBOLIC)
file(GLOB links "${work}/links/*")
file(INSTALL DESTINATION "${program_dir}" TYPE FILE FILES ${links})
file(MAKE_DIRECTORY "$ENV{DESTDIR}${KIV_LOG}")
if(NOT run STREQUAL "/run")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${KIV_RUN}")
endif()

# kiv_mgr on the search path: a starter that runs it from the program
# directory, where it finds its settings and its server.
file(WRITE "${work}/kiv_mgr" "#!/bin/sh\n# Runs the KIV License Server Manager from its shared program directory.\nexec \"${program_dir}/kiv_mgr\" \"$@\"\n")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KIV_BINDIR}" TYPE PROGRAM FILES "${work}/kiv_mgr")

# The systemd unit (not enabled) and the socket's folder at boot.
configure_file("${KIV_SOURCE_DIR}/packaging/system/kiv-lsrv.service.in" "${work}/kiv-lsrv.service" @ONLY)
file(INSTALL DESTINATION "${systemd_units}" TYPE FILE FILES "${work}/kiv-lsrv.service")
configure_file("${KIV_SOURCE_DIR}/packaging/system/kiv-tmpfiles.conf.in" "${work}/kiv.conf" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d" TYPE FILE FILES "${work}/kiv.conf")

# A desktop entry's Exec= quotes a path with blanks or special characters,
# backslash before ", `, $ and \ inside the quotes, and doubles every % and
# then every backslash of the whole value.
set(exec "${program_dir}/kiv_mgr")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`%[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
file(READ "${KIV_SOURCE_DIR}/packaging/kiv_mgr.desktop.in" entry)
string(REPLACE "@KIV_MGR_PATH@" "${exec}" entry "${entry}")
file(WRITE "${work}/kiv_mgr.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KIV_DATAROOTDIR}/applications" TYPE FILE
     FILES "${work}/kiv_mgr.desktop")
