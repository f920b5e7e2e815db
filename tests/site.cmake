# The site: stylesheets rendered with xsltproc, and the whole site in a
# browser against the service in a temporary program folder.
add_test(NAME site_xslt
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/site_xslt.sh ${PROJECT_SOURCE_DIR}/site)
set_tests_properties(site_xslt PROPERTIES TIMEOUT 120)
