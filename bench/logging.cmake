veltrin_benchmark(logging_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logging_bench.cc LIBS logging)
