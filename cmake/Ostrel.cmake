# Shared build settings: warnings, sanitizers, and helpers that keep each folder's CMakeLists short.
add_library(ostrel_options INTERFACE)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(ostrel_options INTERFACE ${PROJECT_SOURCE_DIR})
if(OSTREL_SANITIZE STREQUAL "address")
  target_compile_options(ostrel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(ostrel_options INTERFACE -fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  target_compile_options(ostrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ostrel_options INTERFACE -fsanitize=thread)
endif()

# ostrel_library(NAME DEPS ...): one static library from every .cpp of the calling folder.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ostrel_options ${ARG_DEPS})
  else()
    # A folder whose code has not been written yet still links as a dependency.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ostrel_options ${ARG_DEPS})
  endif()
endfunction()

# ostrel_test(NAME [SANDBOX] SOURCES ... DEPS ... LABELS ...): one GoogleTest binary registered
# with CTest. SANDBOX: see ostrel_sandbox_test.
function(ostrel_test name)
  cmake_parse_arguments(ARG "SANDBOX" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_SANDBOX)
    set(main ostrel_sandbox_main ostrel_testenv)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ostrel_options ${ARG_DEPS} GTest::gtest GTest::gmock
                                        ${main})
  if(NOT ARG_LABELS AND ARG_SANDBOX)
    set(ARG_LABELS integration)
  elseif(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# ostrel_sandbox_test(NAME SOURCES ... DEPS ... LABELS ...): a test binary whose main first enters
# private mount, network and PID namespaces (tests/support/sandbox.hpp), so that it may use the
# service's fixed host paths. Needs root. Labelled "integration" unless LABELS says otherwise.
function(ostrel_sandbox_test name)
  ostrel_test(${name} SANDBOX ${ARGN})
endfunction()

# clang (the fuzz build) compiles libstdc++ 12's <expected> fine but lacks the feature-test value
# that header is guarded by; defining it lifts the guard.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(ostrel_options INTERFACE -Wno-macro-redefined -Wno-missing-braces
                                                  -D__cpp_concepts=202002L)
endif()
# The fuzz build instruments every library for coverage; the targets link libFuzzer's main.
if(OSTREL_FUZZ)
  target_compile_options(ostrel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(ostrel_options INTERFACE -fsanitize=address,undefined)
endif()
