# tkx_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <lib>...)
# One GoogleTest executable per subsystem, registered with ctest under its labels.
function(tkx_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tkx_gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(CMAKE_CROSSCOMPILING AND WIN32)
    list(APPEND T_LABELS wine)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# tkx_manifest(<name> <file name>): writes the application manifest of the
# executable <file name> into generated/<name>.manifest, where the resource
# script of that executable finds it (the generated folder is on the
# include path of the resource compiler too).
function(tkx_manifest name file)
  set(TKX_MANIFEST_NAME ${name})
  set(TKX_MANIFEST_FILE ${file})
  string(REPLACE "," "." TKX_MANIFEST_VERSION "${TKX_VERSION_NUMBERS}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tkx.manifest.in ${CMAKE_BINARY_DIR}/generated/${name}.manifest @ONLY)
endfunction()
