# qz_add_gtest(<name> SOURCES ... [LIBS ...] [SERIAL] [TIMEOUT s] [ENV k=v ...])
# One GoogleTest binary, registered as one CTest test that runs in a fresh
# temporary working directory with LD_LIBRARY_PATH pointing at the build's lib/.
find_package(GTest QUIET)
function(qz_add_gtest name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV;INCLUDES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${A_INCLUDES})
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-in-tmp.sh $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "LD_LIBRARY_PATH=${QZ_LIB_DIR};QZ_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};QZ_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
  if(A_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
