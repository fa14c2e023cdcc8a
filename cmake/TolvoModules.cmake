# One static library per folder under src/, named tolvo_<module>; src/ is the include root.
# Sources are globbed so that adding a file needs no edit here.
function(tolvo_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(tolvo_${name} STATIC ${sources})
    target_include_directories(tolvo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvo_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tolvo_${name} INTERFACE)
    target_include_directories(tolvo_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tolvo_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One program per file under apps/; built only once its main exists.
function(tolvo_app name main)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${main})
    add_executable(${name} ${PROJECT_SOURCE_DIR}/${main})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

# One test program per folder under tests/, holding every *.cpp of that folder.
function(tolvo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tolvo_${name}_tests ${sources})
  target_include_directories(tolvo_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tolvo_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(tolvo_${name}_tests PRIVATE
    TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  # Labelled by folder, so that a run can pick areas (ctest -L pane).
  gtest_discover_tests(tolvo_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
