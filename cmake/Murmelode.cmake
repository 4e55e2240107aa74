# murmelode_library(<target> [DEPS <targets...>])
# One static library per source folder: every .cpp in the calling folder (recursively).
function(murmelode_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  endif()
endfunction()

# murmelode_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <locks...>]
#                [LABELS <labels...>] [TIMEOUT <seconds>])
# A GoogleTest executable whose cases are discovered at test time.
function(murmelode_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    # gtest_discover_tests keeps only the first value of a list-valued property
    # (the rest is read as property names), so a test holds one lock. The shared
    # sound server and X server are one lock: a test of either waits for the
    # tests of both.
    set(locks ${ARG_RESOURCE_LOCK})
    list(TRANSFORM locks REPLACE "^(pulse|xserver)$" "desktop")
    list(REMOVE_DUPLICATES locks)
    list(LENGTH locks lock_count)
    if(lock_count GREATER 1)
      message(FATAL_ERROR "${name}: one resource lock per test (${locks})")
    endif()
    list(APPEND props RESOURCE_LOCK ${locks})
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()
