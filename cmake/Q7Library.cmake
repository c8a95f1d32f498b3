# q7_library(<target> [SHARED] [DEPS <targets>... [PRIVATE <targets>...]] [TEST_DEPS <targets>...])
#
# One library per folder: every .cpp beside this CMakeLists (not in tests/)
# builds into <target>; tests/*.cpp build into <target>_tests, one GoogleTest
# binary registered with CTest. Headers are included from the repository
# root ("common/app/log_mgr.h"), so names never clash between folders.
# DEPS lists what the library's sources include: first what its headers
# include (passed on to its users), then after PRIVATE what only its .cpp
# files include. scripts/check_layers.py --deps holds the lists to that.
# Tests that run only as children of another test of theirs (under another locale, in a namespace of
# their own) end their suite's name or their own in "InChild": CTest runs their parents, not them.
set(Q7_TEST_DISCOVERY_FILTER "-*InChild.*:*.*InChild")

function(q7_library target)
  cmake_parse_arguments(ARG "SHARED;INTERFACE" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")  # a folder's main.cpp is its program, not its library
  if(ARG_INTERFACE OR NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    set(deps ${ARG_DEPS})
    list(REMOVE_ITEM deps PUBLIC PRIVATE)  # a library without sources has only what its headers include
    target_link_libraries(${target} INTERFACE ${deps})
  else()
    if(ARG_SHARED)
      add_library(${target} SHARED ${srcs})
    else()
      add_library(${target} STATIC ${srcs})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(Q7_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_link_libraries(${target}_tests PRIVATE ${target} q7_testing ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
      target_compile_definitions(${target}_tests PRIVATE Q7_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                         Q7_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST TEST_FILTER ${Q7_TEST_DISCOVERY_FILTER})
    endif()
  endif()
endfunction()
