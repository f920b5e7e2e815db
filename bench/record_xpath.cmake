veltrin_benchmark(record_xpath_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/record_xpath_bench.cc LIBS veltrin_service)
