# End-to-end tests of the record commands against the real service.
veltrin_test(records_e2e_test SOURCES records_e2e_test.cc LIBS e2e_util)
target_compile_definitions(records_e2e_test PRIVATE
  VELTRIN_PROGRAM="$<TARGET_FILE:veltrin>"
  SCM_TOOL="$<TARGET_FILE:scm_tool>"
  RECORDS_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(records_e2e_test veltrin scm_tool)
