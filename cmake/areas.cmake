# tovarin_keep_x11_apart(SOURCES...)
# Xlib defines macros with everyday names (Status, None, Bool): a file that
# includes it is compiled on its own, never in a batch with other files.
function(tovarin_keep_x11_apart)
  foreach(source ${ARGN})
    file(STRINGS ${source} x11 REGEX "#include <(X11/|gdk/gdkx)")
    if(x11)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tovarin_area(NAME [SOURCES files...] [DEPS targets...] [PKG pkg-config modules...])
# Builds every .cpp directly in the calling folder, or only the SOURCES given,
# into the static library tovarin_NAME. Sources are globbed so that adding a
# file needs no edit here.
function(tovarin_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG" ${ARGN})
  if(A_SOURCES)
    set(sources ${A_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(tovarin_${name} STATIC ${sources})
  tovarin_keep_x11_apart(${sources})
  target_include_directories(tovarin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(tovarin_${name} PUBLIC ${A_DEPS} Threads::Threads)
  foreach(pkg ${A_PKG})
    string(MAKE_C_IDENTIFIER ${pkg} pkg_id)
    pkg_check_modules(${pkg_id} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(tovarin_${name} PUBLIC PkgConfig::${pkg_id})
  endforeach()
endfunction()

# tovarin_test_suite(NAME [DEPS targets...])
# Every *_test.cpp in the calling folder becomes one GoogleTest program NAME_tests
# whose cases ctest runs one by one.
function(tovarin_test_suite name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    TOVARIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVARIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The test code itself is built unoptimised (the code under test keeps the
  # build's flags): its optimisation took two fifths of its compile time, in
  # three build trees, and bought nothing.
  target_compile_options(${name}_tests PRIVATE -O0)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name})
  set_property(GLOBAL APPEND PROPERTY TOVARIN_UNIT_TEST_PROGRAMS ${name}_tests)
endfunction()
