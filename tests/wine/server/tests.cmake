# The Windows server kiv_lsrv.exe under Wine with Wine's real service
# manager, one fresh prefix per scenario (run-service-test.sh). They hold the
# server tests' lock: the process lists that other tests read show kiv_lsrv.exe.
if(KIV_BUILD_WINDOWS)
  foreach(scenario life-cycle start-failure console)
    string(REPLACE "-" "_" test_name "kiv_lsrv_wine_${scenario}")
    add_test(NAME ${test_name}
             COMMAND ${KIV_SCRIPTS_DIR}/with-xvfb.sh ${CMAKE_CURRENT_LIST_DIR}/run-service-test.sh
                     ${CMAKE_BINARY_DIR}/bin ${scenario})
    set_tests_properties(${test_name} PROPERTIES LABELS "server;wine" TIMEOUT 300
                         RESOURCE_LOCK kiv_lsrv)
  endforeach()
endif()
