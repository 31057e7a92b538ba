# The server library's sources, shared by the Unix build (CMakeLists.txt)
# and the Windows cross-build (windows/CMakeLists.txt). Where an operation
# has a Unix and a Windows form, both files stand beside one header.
set(kiv_server_lib ${CMAKE_CURRENT_LIST_DIR}/lib)
set(kiv_server_shared_sources
  ${kiv_server_lib}/license_file.cpp
  ${kiv_server_lib}/license_server.cpp
  ${kiv_server_lib}/license_service.cpp
  ${kiv_server_lib}/query_report.cpp
  ${kiv_server_lib}/server_client.cpp
  ${kiv_server_lib}/server_engine.cpp
  ${kiv_server_lib}/server_log.cpp
  ${kiv_server_lib}/words.cpp)
set(kiv_server_posix_sources
  ${kiv_server_lib}/local_socket.cpp
  ${kiv_server_lib}/local_time_posix.cpp
  ${kiv_server_lib}/server_log_file_posix.cpp
  ${kiv_server_lib}/paths_posix.cpp
  ${kiv_server_lib}/server_client_posix.cpp
  ${kiv_server_lib}/server_transport_posix.cpp
  ${kiv_server_lib}/system_log_posix.cpp)
set(kiv_server_windows_sources
  ${kiv_server_lib}/local_time_win.cpp
  ${kiv_server_lib}/server_log_file_win.cpp
  ${kiv_server_lib}/paths_win.cpp
  ${kiv_server_lib}/server_client_win.cpp
  ${kiv_server_lib}/server_transport_win.cpp
  ${kiv_server_lib}/system_log_win.cpp)
