veltrin_benchmark(xpath_budget_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xpath_budget_bench.cc LIBS veltrin_service)
