# CDX bag tests
orva_add_test(NAME rdd_cdx_fixture_test
  SOURCES cdx_fixture_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_write_test
  SOURCES cdx_write_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_order_test
  SOURCES cdx_order_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_corruption_test
  SOURCES cdx_corruption_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_shared_test
  SOURCES cdx_shared_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

# libFuzzer target over the CDX reader: clang only, not a test.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(rdd_fuzz_cdx fuzz_cdx.cc)
  target_compile_options(rdd_fuzz_cdx PRIVATE -fsanitize=fuzzer)
  target_link_options(rdd_fuzz_cdx PRIVATE -fsanitize=fuzzer)
  target_link_libraries(rdd_fuzz_cdx PRIVATE orva_rdd)
  orva_target_defaults(rdd_fuzz_cdx)
endif()
