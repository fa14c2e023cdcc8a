# One static library per folder under src/, named tolvo_<module>; src/ is the include root.
# Sources are globbed so that adding a file needs no edit here.
# DEPS are linked PRIVATE: a module's users neither see their headers nor get their compile
# flags. PUBLIC_DEPS are those whose headers the module's own headers include.
function(tolvo_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(tolvo_${name} STATIC ${sources})
    target_include_directories(tolvo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvo_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  else()
    add_library(tolvo_${name} INTERFACE)
    target_include_directories(tolvo_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvo_${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  endif()
endfunction()

# How a program, or a module a program loads, links what TOLVO_STATIC_LIBS makes static.
function(tolvo_static_link_options target)
  if(TOLVO_STATIC_LIBS)
    # The C++ runtime is linked in (see TOLVO_STATIC_LIBS); no library left shared needs it.
    # A shared library the program names but never calls is not loaded.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed)
    # The static libraries' tables hold tens of thousands of pointers that the loader fixes
    # at every start; packed, their list shrinks from 700 KB to 10 KB and start-up with it.
    if(TOLVO_PACKED_RELOCS)
      target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
  endif()
endfunction()

# One program per file under apps/; built only once its main exists.
function(tolvo_app name main)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${main})
    add_executable(${name} ${PROJECT_SOURCE_DIR}/${main})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    tolvo_static_link_options(${name})
  endif()
endfunction()

# One test program per folder under tests/, holding every *.cpp of that folder.
# CTest runs each program in SHARDS processes (gtest's own sharding: each process runs every
# SHARDS-th case), not one process per case: starting a sanitizer binary costs more than most of
# its cases. TOLVO_TEST_EACH_CASE registers every case as a test of its own instead, for
# `ctest -R Suite.Case` while working on one.
function(tolvo_tests name)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target tolvo_${name}_tests)
  # Every program starts without the developer's TOLVO_* settings.
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/testing/clean_environment.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET tolvo_test_pch)
    target_precompile_headers(${target} REUSE_FROM tolvo_test_pch)
  endif()
  target_compile_definitions(${target} PRIVATE
    TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  # Labelled by folder, so that a run can pick areas (ctest -L pane).
  if(TOLVO_TEST_EACH_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS ${name})
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(test ${name})
    if(ARG_SHARDS GREATER 1)
      set(test ${name}/${index})
    endif()
    # Brief output: a passing case prints nothing, a failing one its assertions.
    add_test(NAME ${test} COMMAND ${target} --gtest_brief=1)
    # A shard is a whole program run: its deadline is that of many cases, on a loaded machine.
    # The programs split most are the longest: COST has CTest start them first.
    set_tests_properties(${test} PROPERTIES LABELS ${name} TIMEOUT 1800 COST ${ARG_SHARDS}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
