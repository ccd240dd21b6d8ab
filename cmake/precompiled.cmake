# Precompiled headers: the heavy headers from outside the project (Asio for
# every target, GoogleTest and GoogleMock as well for the test programs) are
# parsed once per build, not once per file. Worth it where nothing is cached
# (CI, a fresh clone); with a compiler launcher such as ccache they would only
# stop it from caching, so they are off by default there. Never in the fuzz
# build, whose targets are compiled with flags of their own.
if(CMAKE_CXX_COMPILER_LAUNCHER OR TELLARINE_FUZZ)
  set(precompile_default OFF)
else()
  set(precompile_default ON)
endif()
option(TELLARINE_PRECOMPILE_HEADERS "Precompile the heavy headers from outside the project" ${precompile_default})
if(TELLARINE_PRECOMPILE_HEADERS)
  # A precompiled header serves only files compiled with the same macros, and
  # the desktop libraries' flags bring -pthread (_REENTRANT): every file gets
  # it, which changes nothing else on Linux.
  add_compile_options(-pthread)
endif()

# Every target that compiles C++, in this directory and below it.
function(tellarine_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    tellarine_collect_targets(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ target of the project one of the two precompiled headers:
# the tests' to those that link GoogleTest, the core's to all others. Called
# once every target exists.
function(tellarine_precompile_headers)
  if(NOT TELLARINE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(anchor ${PROJECT_BINARY_DIR}/precompiled_anchor.cpp)
  file(WRITE ${anchor} "// Only here so that the precompiled headers have a target to be built for.\n")
  add_library(tellarine_pch_core STATIC ${anchor})
  target_link_libraries(tellarine_pch_core PRIVATE Boost::headers)
  target_precompile_headers(tellarine_pch_core PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/core.hpp)
  add_library(tellarine_pch_tests STATIC ${anchor})
  target_link_libraries(tellarine_pch_tests PRIVATE Boost::headers GTest::gtest GTest::gmock)
  target_precompile_headers(tellarine_pch_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/cmake/precompiled/core.hpp ${PROJECT_SOURCE_DIR}/cmake/precompiled/tests.hpp)

  tellarine_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^tellarine_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.cpp")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links MATCHES "GTest::")
      target_precompile_headers(${target} REUSE_FROM tellarine_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM tellarine_pch_core)
    endif()
  endforeach()
endfunction()
