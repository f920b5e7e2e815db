veltrin_benchmark(records_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/records_bench.cc LIBS veltrin_service)
