veltrin_benchmark(vcard_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vcard_bench.cc LIBS vcard)
