# End-to-end tests of the veltrin program as a service (tests/service_e2e.sh).
foreach(case
    install_start_pause_resume_stop
    start_fails_without_document
    start_fails_on_malformed_document
    start_fails_on_bad_port
    start_fails_on_port_in_use
    sigterm_saves
    uninstall
    non_root_refused
    service_road_from_shell)
  add_test(NAME service_e2e_${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/service_e2e.sh ${case}
                   $<TARGET_FILE:veltrin> $<TARGET_FILE:scm_tool>)
  set_tests_properties(service_e2e_${case} PROPERTIES TIMEOUT 180)
endforeach()
