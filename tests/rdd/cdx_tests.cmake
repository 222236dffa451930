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

orva_add_test(NAME rdd_cdx_dbu_test
  SOURCES cdx_dbu_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)
add_dependencies(rdd_cdx_dbu_test orva-dbu)

orva_add_test(NAME rdd_cdx_corruption_test
  SOURCES cdx_corruption_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_shared_test
  SOURCES cdx_shared_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)

orva_add_test(NAME rdd_cdx_crash_test
  SOURCES cdx_crash_test.cc
  LIBS orva_rdd nlohmann_json::nlohmann_json)
