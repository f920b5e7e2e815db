# The HTTP server against nginx, both driven by wrk: see http_bench.sh.
if(VELTRIN_BENCH)
  add_executable(http_bench_server ${CMAKE_CURRENT_SOURCE_DIR}/http_bench_server.cc)
  target_link_libraries(http_bench_server PRIVATE httpserver)
  veltrin_warnings(http_bench_server)
  add_custom_target(http_bench
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/http_bench.sh $<TARGET_FILE:http_bench_server>
    DEPENDS http_bench_server
    USES_TERMINAL)
endif()
