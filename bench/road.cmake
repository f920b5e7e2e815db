# The request road against bare rendering: road_bench writes the site and
# measures the in-process rendering; road_bench.sh drives the service with
# wrk beside it. Run with: cmake --build <build> --target road_bench_run
veltrin_benchmark(road_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_bench.cc LIBS xmldoc)
if(VELTRIN_BENCH)
  add_custom_target(road_bench_run
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/road_bench.sh
            $<TARGET_FILE:road_bench> $<TARGET_FILE:veltrin> $<TARGET_FILE:scm_tool>
    DEPENDS road_bench veltrin scm_tool
    USES_TERMINAL)
endif()
