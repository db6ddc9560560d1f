# The files of each GoogleTest executable are compiled a few at a time as one
# unit: the templates they share (GoogleTest's, the standard library's) are
# then instantiated and compiled once per unit instead of once per file.
# Left out where a compiler launcher (ccache) is set, as the shared header is.
function(use_unity_build target)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  # Product files a test compiles in stay units of their own.
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
    cmake_path(IS_PREFIX CMAKE_CURRENT_FUNCTION_LIST_DIR "${path}" NORMALIZE in_tests)
    if(NOT in_tests)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
