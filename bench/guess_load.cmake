# Wrong passwords from many connections against a signed-in user's page, on
# the real service over loopback. Run with:
#   cmake --build <build> --target guess_load_run
if(VELTRIN_BENCH)
  add_executable(guess_load ${CMAKE_CURRENT_LIST_DIR}/guess_load.cc)
  target_link_libraries(guess_load PRIVATE e2e_util)
  veltrin_warnings(guess_load)
  add_dependencies(guess_load veltrin scm_tool)
  add_custom_target(guess_load_run
    COMMAND guess_load --program $<TARGET_FILE:veltrin> --scm $<TARGET_FILE:scm_tool>
            --site ${PROJECT_SOURCE_DIR}/site
    DEPENDS guess_load veltrin scm_tool
    USES_TERMINAL)
endif()
