# One precompiled header (GoogleTest and the standard headers most tests
# include), built once and reused by every C++-only GoogleTest executable.
# Parsing these headers is a large part of a small test file's compile
# time.
# Left out where a compiler launcher (ccache) is set: it would compile every
# file that uses the header uncached.

# GCC takes a precompiled header only where the options and the predefined
# macros match: built in an executable, like the tests (-fPIE), and with
# -pthread (_REENTRANT), which PortAudio and GTK bring to many tests and
# which every test that uses the header gets.
function(add_gtest_precompiled_header)
  if(CMAKE_CXX_COMPILER_LAUNCHER OR TARGET gtest_precompiled_header)
    return()
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gtest_precompiled_header.cpp "int main() { return 0; }\n")
  add_executable(gtest_precompiled_header ${CMAKE_CURRENT_BINARY_DIR}/gtest_precompiled_header.cpp)
  target_link_libraries(gtest_precompiled_header PRIVATE GTest::gtest)
  target_compile_options(gtest_precompiled_header PRIVATE -pthread)
  use_unoptimized_release(gtest_precompiled_header)
  target_precompile_headers(gtest_precompiled_header PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstring> <filesystem> <fstream> <functional>
    <memory> <sstream> <string> <thread> <vector>)
endfunction()

# use_gtest_precompiled_header(TARGET): a C++-only GoogleTest executable
# reuses the header.
function(use_gtest_precompiled_header target)
  if(NOT TARGET gtest_precompiled_header)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM gtest_precompiled_header)
  # A header GCC refuses is parsed as text: say so.
  target_compile_options(${target} PRIVATE -pthread -Winvalid-pch)
endfunction()
