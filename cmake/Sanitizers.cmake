# ORVA_SANITIZE=address,undefined or thread: applied to everything built here.
if(ORVA_SANITIZE)
  set(_san_flags -fsanitize=${ORVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${ORVA_SANITIZE})
endif()
# ORVA_FUZZ: libFuzzer targets (clang only); every library gets the fuzzer's coverage
# instrumentation, the fuzz executables link its driver.
option(ORVA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(ORVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
