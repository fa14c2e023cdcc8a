# One static library per folder under src/, named tolvo_<module>. Includes name the module
# first ("proto/records.hpp"), but no target has src/ itself on its include path: see
# tolvo_finish_layering below. Sources are globbed so that adding a file needs no edit here.
# DEPS are linked PRIVATE: a module's users neither see their headers nor get their compile
# flags. PUBLIC_DEPS are those whose headers the module's own headers include.
function(tolvo_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(tolvo_${name} STATIC ${sources})
    target_link_libraries(tolvo_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  else()
    message(FATAL_ERROR "src/${name} has no sources")
  endif()
  set_target_properties(tolvo_${name} PROPERTIES TOLVO_MODULE ${name})
  tolvo_layered(tolvo_${name})
endfunction()

# A target whose includes of src/ follow the layering: it sees the modules its links reach, and
# the modules named in its TOLVO_SEES property (headers it uses without linking their library).
function(tolvo_layered target)
  set_property(GLOBAL APPEND PROPERTY TOLVO_LAYERED_TARGETS ${target})
endfunction()

# What `target` uses directly: the libraries it links, and the module targets whose headers its
# TOLVO_SEES names.
function(_tolvo_uses target out)
  set(uses)
  get_target_property(sees ${target} TOLVO_SEES)
  if(sees)
    foreach(module IN LISTS sees)
      list(APPEND uses tolvo_${module})
    endforeach()
  endif()
  get_target_property(deps ${target} LINK_LIBRARIES)
  if(deps)
    list(APPEND uses ${deps})
  endif()
  set(${out} ${uses} PARENT_SCOPE)
endfunction()

# The modules `target` may include: its own, and those of every layered target it links,
# followed down.
function(_tolvo_reach target out)
  get_property(known GLOBAL PROPERTY _TOLVO_REACH_${target} SET)
  if(known)
    get_property(reach GLOBAL PROPERTY _TOLVO_REACH_${target})
    set(${out} ${reach} PARENT_SCOPE)
    return()
  endif()
  get_property(layered GLOBAL PROPERTY TOLVO_LAYERED_TARGETS)
  set(reach)
  get_target_property(own ${target} TOLVO_MODULE)
  if(own)
    list(APPEND reach ${own})
  endif()
  _tolvo_uses(${target} links)
  foreach(dep IN LISTS links)
    if(dep IN_LIST layered)
      _tolvo_reach(${dep} below)
      list(APPEND reach ${below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY _TOLVO_REACH_${target} "${reach}")
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Called once every target exists. Each layered target gets an include folder of its own,
# build/include/<target>, with one link per module it may use, and nothing else of src/: an
# include of a module outside its layers, quoted or angled, does not compile. (A relative
# include climbs past any include path; the layout test reads those.) The direct links between
# layered targets, and the modules a target sees without linking, go to
# build/layering/links.txt, which the layout test compares with the layering it declares.
function(tolvo_finish_layering)
  get_property(targets GLOBAL PROPERTY TOLVO_LAYERED_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    _tolvo_reach(${target} reach)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(module IN LISTS reach)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${module} ${root}/${module} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE ${root})
    _tolvo_uses(${target} uses)
    set(direct)
    foreach(dep IN LISTS uses)
      if(dep IN_LIST targets)
        list(APPEND direct ${dep})
      endif()
    endforeach()
    list(JOIN direct " " direct)
    string(APPEND lines "${target}: ${direct}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering/links.txt CONTENT "${lines}" @ONLY)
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
    tolvo_layered(${name})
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
  # Every program starts without the developer's TOLVO_* settings, and what its cases start ends
  # with it, however it ends.
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/testing/clean_environment.cpp
                 ${PROJECT_SOURCE_DIR}/tests/testing/process_guard.cpp)
  # A program's start of its own: not merged with the cases' files.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/testing/process_guard.cpp
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tolvo_layered(${target})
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
