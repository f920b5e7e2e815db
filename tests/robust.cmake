# Robustness tests of the service program: fault tests (SIGKILL during saves,
# saves that cannot write, starts with documents that are not well-formed)
# and a bounded load test over loopback. tests/robustness_report.sh runs them
# at full length and writes tests/ROBUSTNESS.md.
# e2e_util: the service in a temporary program folder and raw HTTP over
# loopback, shared with the road and record end-to-end tests.
add_library(e2e_util STATIC ${CMAKE_CURRENT_LIST_DIR}/e2e_util.cc)
target_include_directories(e2e_util PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(e2e_util PUBLIC PkgConfig::LIBXML2 Threads::Threads)
veltrin_warnings(e2e_util)

veltrin_test(robust_fault_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/robust_fault_test.cc LIBS e2e_util)
# A sanitized service saves several times slower: smaller documents keep the
# 50 SIGKILL runs within about two minutes there too.
if(VELTRIN_SANITIZE)
  set(robust_kill_entries 5000)
  set(robust_check_memory no)
else()
  set(robust_kill_entries 20000)
  set(robust_check_memory yes)
endif()
target_compile_definitions(robust_fault_test PRIVATE
  ROBUST_PROGRAM="$<TARGET_FILE:veltrin>"
  ROBUST_SCM_TOOL="$<TARGET_FILE:scm_tool>"
  ROBUST_KILL_ENTRIES_DEFAULT=${robust_kill_entries})
add_dependencies(robust_fault_test veltrin scm_tool)

# The load test, short enough for every CTest run; the report runs it for
# 60 s with 200 connections and 500 idle ones. Under AddressSanitizer the
# memory check is off: its quarantine and shadow memory grow on their own.
add_executable(robust_load ${CMAKE_CURRENT_LIST_DIR}/robust_load.cc)
target_link_libraries(robust_load PRIVATE e2e_util)
veltrin_warnings(robust_load)
add_dependencies(robust_load veltrin scm_tool)
add_test(NAME robust_load
         COMMAND robust_load --program $<TARGET_FILE:veltrin> --scm $<TARGET_FILE:scm_tool>
                 --site ${PROJECT_SOURCE_DIR}/site --seconds 10 --connections 50 --idle 100
                 --users 20 --entries 2000 --check-memory ${robust_check_memory})
set_tests_properties(robust_load PROPERTIES TIMEOUT 240)
