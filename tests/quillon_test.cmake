add_custom_target(quillon_sanitize_tests)

# quillon_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [LABELS l...])
# One GoogleTest binary, registered with ctest test by test.
function(quillon_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${QUILLON_SRC_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if("sanitize" IN_LIST T_LABELS)
    add_dependencies(quillon_sanitize_tests ${T_NAME})
  endif()
  # One label made of all the names ("engine_sanitize"): a list would not
  # survive the trip through test discovery. `ctest -L` takes a regex, so
  # `-L sanitize` and `-L engine` both find it.
  string(REPLACE ";" "_" label "${T_LABELS}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}" TIMEOUT 300)
endfunction()
