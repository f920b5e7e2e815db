# End-to-end tests of the launcher Tobrin with a target that records where it
# ran and what it was given.
veltrin_test(launcher_e2e_test SOURCES launcher_test.cc)
target_compile_definitions(launcher_e2e_test PRIVATE
  TOBRIN_PROGRAM="$<TARGET_FILE:Tobrin>"
  RECORD_TARGET_PROGRAM="$<TARGET_FILE:launcher_record_target>")
add_dependencies(launcher_e2e_test Tobrin launcher_record_target)
