veltrin_benchmark(quickdom_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quickdom_bench.cc LIBS xmldoc)
