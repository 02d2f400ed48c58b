# A relative source name that does not exist stops the configure: a list
# that names a missing file is a broken package, not one to build without it.
# Absolute names are generated sources and are left to their rules.
function(zarn_check_sources)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${src}" AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: missing source ${src}")
    endif()
  endforeach()
endfunction()

# zarn_even_unity_batches(TARGET)
# Unity batches of a target as even as the batch limit allows: ten sources
# make two batches of five rather than one of eight and one of two, so the
# target's last unit does not run alone at the end of a parallel build. The
# number of batches stays what the limit gives. A package opts in: sources
# that now share a batch must not define the same names in their anonymous
# namespaces.
function(zarn_even_unity_batches name)
  set(limit ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  if(NOT limit)
    set(limit 8)
  endif()
  get_target_property(sources ${name} SOURCES)
  list(LENGTH sources count)
  if(count GREATER limit)
    math(EXPR batches "(${count} + ${limit} - 1) / ${limit}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# zarn_single_unity_batch(TARGET)
# All of a target's sources in one unit, so that the headers they share are
# parsed once: the object-storage client's five batches cost 76 CPU-s, one
# 53; apiclient's two 32, one 22. The unit is long, and a clean build starts
# it first (cmake/build_order.txt). A package opts in: its sources must not
# define the same names in their anonymous namespaces.
function(zarn_single_unity_batch name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
endfunction()

# zarn_generated_early(NAME SOURCE...)
# Lets the generated sources among a package's sources (the absolute names)
# be made at the very start of a build. A custom command takes as order-only
# dependencies what the targets that use its outputs link with, so protoc
# waited for every library under the schema's and the tools' (about 100 s
# into a clean build) and every unit that includes a generated header waited
# with it, leaving cores idle. Ninja gives a command shared by several targets
# only what they all depend on, and NAME_generated depends on nothing; what a
# command names in its own DEPENDS (a generator program) it still waits for.
function(zarn_generated_early name)
  set(generated "")
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE "${src}")
      list(APPEND generated "${src}")
    endif()
  endforeach()
  if(generated)
    add_custom_target(${name}_generated DEPENDS ${generated})
  endif()
endfunction()

# zarn_library(NAME SOURCES a.cc b.cc DEPS other_lib ...)
# Declares one package library. Headers are found from the repository root, so
# code includes "internal/output/print.h".
function(zarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zarn_check_sources(${ARG_SOURCES})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    zarn_generated_early(${name} ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ZARN_PCH)
      target_precompile_headers(${name} REUSE_FROM zarn_pch)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The test sources' own flags, after the build's. They compile without
# optimisation: a test file is mostly the test framework's macros and
# fixtures, on which -Og spends CPU to win little at run time, since what
# the tests exercise is the packages' code, still built with the build's
# flags. Clean sanitized test builds in turns: 5,374 and 5,696 CPU-s with
# the test sources at -Og, 5,266 and 5,069 at -O0; ctest took 64-73 CPU-s
# more. One cost: the linker may take a test object's copy of a header's
# function (the JSON library's recursive copy, say) for the packages' code
# too, so a walk as deep as the packages allow needs a larger stack in a
# test than in the tool.
set(ZARN_TEST_SOURCE_FLAGS -O0 CACHE STRING "Compile options added to test sources (a list)")

# Precompiled headers: the standard library's most used headers and the JSON
# library (and the test framework's, in a test unit) are parsed once per build
# into one header file that every package unit loads instead. Most units read
# them all, and a unit's own code is often the smaller part of its compile:
# two clean sanitized test builds side by side took 2,759 CPU-s with the
# headers and 3,385 without. Only GCC's form is made (the fuzz build's clang
# compiles without). A unit made with other flags than its target's (the
# generated schema sources) opts out with the source property
# SKIP_PRECOMPILE_HEADERS; CMake compiles every other one with -Winvalid-pch,
# so a unit that cannot use its header stops the build (-Werror) rather than
# parsing the headers again in silence.
#
# The headers are seen by every unit whether it includes them or not, so a
# missing #include of one of them shows only in a build without: configure
# with -DZARN_PCH=OFF to check. <iostream> stays out on purpose: it would
# give every unit of the tool a static constructor.
#
# Builds optimised at -O2 or above (the release) parse the headers as before:
# there GCC 12 reports false -Warray-bounds and -Wstringop-overflow in the
# standard library's string code inlined from a precompiled header, which it
# keeps quiet when the same code comes from the header itself, and warnings
# stop the build.
string(TOUPPER "${CMAKE_BUILD_TYPE}" zarn_build_type)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${zarn_build_type}}" MATCHES "-O[23s]")
  option(ZARN_PCH "Precompile the standard and JSON headers most units read" ON)
else()
  set(ZARN_PCH OFF)
endif()
set(ZARN_PCH_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <cstdint> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <variant> <vector>
  ${CMAKE_SOURCE_DIR}/base/core/json_library.h)
set(ZARN_TEST_PCH_HEADERS <condition_variable> <thread> <gtest/gtest.h> <gmock/gmock.h>)

# zarn_pch_target(NAME OPTIONS ... DEPS ... HEADERS ...)
# A target whose only work is the precompiled header that others reuse
# (target_precompile_headers REUSE_FROM): an empty source compiled with the
# given options, so the header is made with the flags of its users.
function(zarn_pch_target name)
  cmake_parse_arguments(ARG "" "" "OPTIONS;DEPS;HEADERS" ${ARGN})
  set(anchor ${CMAKE_BINARY_DIR}/pch/${name}.cc)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The precompiled header's own unit.\n")
  add_library(${name} OBJECT ${anchor})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Makes zarn_pch for the packages' libraries and, in a build with tests,
# zarn_test_pch for their tests; called before the packages are declared.
function(zarn_precompiled_headers)
  if(NOT ZARN_PCH)
    return()
  endif()
  zarn_pch_target(zarn_pch HEADERS ${ZARN_PCH_HEADERS})
  if(ZARN_TESTS)
    zarn_pch_target(zarn_test_pch OPTIONS ${ZARN_TEST_SOURCE_FLAGS} DEPS GTest::gtest GTest::gmock
                    HEADERS ${ZARN_PCH_HEADERS} ${ZARN_TEST_PCH_HEADERS})
  endif()
endfunction()

# zarn_test(NAME SOURCES a_test.cc DEPS lib ...)
# A package's tests, compiled as an object library under NAME (so a package
# can still add compile definitions or dependencies to NAME). The test
# programs themselves are few: zarn_test_programs() links every package's
# tests of one top folder (base, internal, sdk, ...) into one program, since
# each link of a sanitized program that carries most of the tree costs more
# than compiling a test file.
function(zarn_test name)
  if(NOT ZARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zarn_check_sources(${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  zarn_generated_early(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZARN_TEST_SOURCE_FLAGS})
  if(ZARN_PCH)
    target_precompile_headers(${name} REUSE_FROM zarn_test_pch)
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" group "${rel}")
  set_property(GLOBAL APPEND PROPERTY ZARN_TEST_GROUPS ${group})
  set_property(GLOBAL APPEND PROPERTY ZARN_TEST_GROUP_${group} ${name})
endfunction()

# zarn_real_peer_tests(NAME FILTER...)
# Marks the tests of the package tests NAME that run against a real,
# independent peer (GoogleTest filters such as "RealMCPServerTest.*"); they
# run as <program>_real_peers (tests/common/real_peer.h).
function(zarn_real_peer_tests name)
  if(TARGET ${name})
    set_property(TARGET ${name} APPEND PROPERTY ZARN_REAL_PEER_TESTS ${ARGN})
  endif()
endfunction()

# One GoogleTest program per top folder, registered with CTest as shards
# (one per package that contributed tests, at most ZARN_TEST_MAX_SHARDS), so
# `ctest -j` still runs them side by side. A shard is named after its program
# and number; --output-on-failure shows the failing test's own name.
set(ZARN_TEST_MAX_SHARDS 12 CACHE STRING "Most CTest shards of one test program")
function(zarn_test_programs)
  get_property(groups GLOBAL PROPERTY ZARN_TEST_GROUPS)
  if(NOT groups)
    return()
  endif()
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS groups)
    get_property(members GLOBAL PROPERTY ZARN_TEST_GROUP_${group})
    set(program ${group}_tests)
    add_executable(${program})
    target_link_libraries(${program} PRIVATE ${members} GTest::gtest_main)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    foreach(member IN LISTS members)
      get_target_property(deps ${member} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${program} ${deps})
      endif()
    endforeach()
    list(LENGTH members shards)
    if(shards GREATER ZARN_TEST_MAX_SHARDS)
      set(shards ${ZARN_TEST_MAX_SHARDS})
    endif()
    set(env "ZARNCLI_BIN=$<TARGET_FILE:zarncli>;ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    # The tests against real peers (zarn_real_peer_tests) run as a CTest test
    # of their own, so its name in CTest's output shows that they ran; the
    # shards leave them out.
    set(real_peers "")
    foreach(member IN LISTS members)
      get_target_property(filters ${member} ZARN_REAL_PEER_TESTS)
      if(filters)
        list(APPEND real_peers ${filters})
      endif()
    endforeach()
    set(shard_env "")
    if(real_peers)
      list(JOIN real_peers ":" filter)
      add_test(NAME ${program}_real_peers COMMAND ${program} --gtest_filter=${filter})
      set_tests_properties(${program}_real_peers PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
      set(shard_env ";GTEST_FILTER=-${filter}")
    endif()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${program}_${index} COMMAND ${program})
      set_tests_properties(${program}_${index} PROPERTIES
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}${shard_env}"
        TIMEOUT 600)
    endforeach()
  endforeach()
endfunction()
