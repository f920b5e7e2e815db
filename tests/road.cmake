# End-to-end tests of the request road: the service program in a temporary
# program folder, started through the service manager in a temporary root.
veltrin_test(road_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_e2e_test.cc LIBS veltrin_service e2e_util)
target_compile_definitions(road_e2e_test PRIVATE
  ROAD_PROGRAM="$<TARGET_FILE:veltrin>"
  ROAD_SCM_TOOL="$<TARGET_FILE:scm_tool>")
add_dependencies(road_e2e_test veltrin scm_tool)
