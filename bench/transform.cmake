veltrin_benchmark(transform_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transform_bench.cc LIBS xmldoc veltrin_service)
