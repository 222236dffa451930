
# libFuzzer target over the CDX reader: clang only, not a test.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(rdd_fuzz_cdx fuzz_cdx.cc)
  target_compile_options(rdd_fuzz_cdx PRIVATE -fsanitize=fuzzer)
  target_link_options(rdd_fuzz_cdx PRIVATE -fsanitize=fuzzer)
  target_link_libraries(rdd_fuzz_cdx PRIVATE orva_rdd)
  orva_target_defaults(rdd_fuzz_cdx)
endif()
