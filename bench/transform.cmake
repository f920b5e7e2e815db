veltrin_benchmark(transform_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transform_bench.cc LIBS xmldoc)
target_compile_definitions(transform_bench PRIVATE VELTRIN_SITE_DIR="${PROJECT_SOURCE_DIR}/site")
