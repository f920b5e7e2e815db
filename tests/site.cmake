# The site: stylesheets rendered with xsltproc, and the whole site in a
# browser against the service in a temporary program folder.
add_test(NAME site_xslt
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/site_xslt.sh ${PROJECT_SOURCE_DIR}/site)
set_tests_properties(site_xslt PROPERTIES TIMEOUT 120)

# Skipped (77) until the service program is built or when Chromium is missing.
add_test(NAME site_browser
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/site_browser.sh ${VELTRIN_APP_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/site-out)
set_tests_properties(site_browser PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
