# tellarine_module(NAME [DEPENDS target...])
# A static library tellarine_NAME from every .cpp in the calling folder
# (an interface library when there is none), with src/ as include root.
function(tellarine_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target tellarine_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# tellarine_tests(NAME [LINKS target...] [LABELS label...])
# One GoogleTest executable NAME_tests from every .cpp in the calling folder.
# Tests that need the desktop services get the label "desktop".
function(tellarine_tests name)
  cmake_parse_arguments(ARG "" "" "LINKS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/leak_suppressions.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TELLARINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TELLARINE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # One label per test (the discovery script cannot carry a list of them):
  # "desktop" for the tests on the shared virtual display, which take turns
  # since grabs, focus and keyboard state belong to the whole display.
  set(label ${name})
  set(lock "")
  if("desktop" IN_LIST ARG_LABELS)
    set(label desktop)
    set(lock RESOURCE_LOCK desktop_display)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 120 ${lock}
      ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
endfunction()

# tellarine_platform_service(TARGET SOURCES file... [DEPENDS target...])
# One static library for one platform service (or what several of them share),
# with src/ as include root, on the platform interfaces and the runtime.
function(tellarine_platform_service target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC tellarine_platform tellarine_runtime ${ARG_DEPENDS})
endfunction()

# tellarine_platform_services(PREFIX)
# One static library PREFIX_SERVICE per platform service found in the calling
# folder, made of SERVICE.cpp and any SERVICE_*.cpp beside it: the simulated
# layer's flat shape. The Linux layer has a folder per service instead.
function(tellarine_platform_services prefix)
  foreach(service shell hotkeys audio_input accessibility keyboard_events pasteboard microphone_authorization)
    file(GLOB sources CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${service}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${service}_*.cpp)
    if(sources)
      tellarine_platform_service(${prefix}_${service} SOURCES ${sources})
    endif()
  endforeach()
endfunction()
