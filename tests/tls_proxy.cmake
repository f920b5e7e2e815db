# The service behind nginx with the sample TLS configuration
# (scripts/nginx-veltrin.conf). Skipped (77) until the service program is
# built or when nginx, openssl or curl is missing.
add_test(NAME tls_proxy_e2e
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tls_proxy_e2e.sh ${VELTRIN_APP_DIR}
                 $<TARGET_FILE:scm_tool> ${PROJECT_SOURCE_DIR}/scripts/nginx-veltrin.conf)
set_tests_properties(tls_proxy_e2e PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
