# Warning flags for every target of the project (not for third-party code).
set(ORVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
if(ORVA_WERROR)
  list(APPEND ORVA_WARNING_FLAGS -Werror)
endif()

function(orva_target_defaults target)
  target_compile_options(${target} PRIVATE ${ORVA_WARNING_FLAGS})
endfunction()

# GCC 12 reports false "may be used uninitialized" and "potential null pointer dereference"
# inside libstdc++ (std::regex, std::function, unique_ptr) once the sanitizers instrument the
# code; the plain builds keep both warnings.
if(ORVA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVA_WARNING_FLAGS -Wno-maybe-uninitialized -Wno-null-dereference)
endif()
