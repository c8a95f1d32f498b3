# q7_fuzz_target(<name> <source> DEPS <libs>... [INSTRUMENT <libs>...] [ARGS <libFuzzer args>...] [SEEDS <dir>])
#
# One libFuzzer target (Q7_FUZZ=ON, clang). It joins q7_fuzz_all, which scripts/test builds, and
# a CTest test "Fuzz.<name>" that runs it for Q7_FUZZ_SECONDS. INSTRUMENT names the libraries whose
# code the fuzzer should see coverage of (the readers under test).
set(Q7_FUZZ_SECONDS 20 CACHE STRING "Length of each bounded fuzz run in the tests")
if(Q7_FUZZ AND NOT TARGET q7_fuzz_all)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "Q7_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_custom_target(q7_fuzz_all)
endif()

function(q7_fuzz_target name src)
  if(NOT Q7_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "DEPS;INSTRUMENT;ARGS" ${ARGN})
  foreach(lib ${ARG_INSTRUMENT})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
  endforeach()
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_dependencies(q7_fuzz_all ${name})
  if(Q7_BUILD_TESTS)
    # New inputs go to a folder in the build tree; the checked-in seeds are only read.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME Fuzz.${name}
             COMMAND ${name} -max_total_time=${Q7_FUZZ_SECONDS} -rss_limit_mb=1024 -timeout=10
                     -print_final_stats=1 ${ARG_ARGS} ${corpus} ${ARG_SEEDS})
  endif()
endfunction()
