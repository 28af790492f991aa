# Shared build helpers: warning flags, libraries and tests.

function(ka_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
    -Wno-missing-field-initializers)
  if(KNOCKABOUT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ka_add_library(name SOURCES a.cpp b.cpp DEPS x y [PRIVATE_DEPS z])
function(ka_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  ka_warnings(${name})
endfunction()

# ka_add_test(name LABEL unit|integration|slow SOURCES ... DEPS ... [TIMEOUT s])
# One GoogleTest executable per folder; every test case carries the label.
function(ka_add_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KA_ASSETS_DIR="${KA_ASSETS_DIR}"
    KA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ka_warnings(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
