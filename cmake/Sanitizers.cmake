# ORVA_SANITIZE=address,undefined or thread: applied to everything built here.
if(ORVA_SANITIZE)
  set(_san_flags -fsanitize=${ORVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${ORVA_SANITIZE})
endif()
