# Shared build helpers: warnings, sanitizers, tests and Node addons.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# Our own code builds clean: warnings are errors. Never -ffast-math.
function(project_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports "may be used uninitialized" falsely for std::optional members once enough is
  # inlined, as in a unity batch; such reports stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# A program that only tests and benchmarks run: our defaults, built into tests/ beside the test
# programs, so that bin/ holds the deliverables alone.
function(project_test_program target)
  project_target_defaults(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

if(TESSERINE_FUZZ)
  # Library code is instrumented for coverage; the fuzz targets add the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TESSERINE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(TESSERINE_FUZZ_TARGETS)
    # One instrumented tree for the sanitizer tests and the fuzz targets: the libraries also
    # carry libFuzzer's coverage counters (the sanitizer runtimes answer them in the tests).
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
elseif(TESSERINE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Every test executable that should also run under the sanitizer presets depends on this target.
if(NOT TARGET sanitizer-tests)
  add_custom_target(sanitizer-tests)
endif()

# A test program's own code is assertions and fixtures around the optimised libraries it links.
# Clang compiles it at -O0, in 0.6 of its -O1 time, and the libraries under test keep the tree's
# level; GCC at -O1, about half the time of -O2 (its -O0 saves only another 6% of the tree's
# build).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PROJECT_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O0>)
  if(TESSERINE_FUZZ_TARGETS)
    # Only the libraries feed the fuzzers' coverage; the test programs' own code need not count it.
    list(APPEND PROJECT_TEST_CODE_OPTIONS -fno-sanitize=fuzzer-no-link)
  endif()
else()
  set(PROJECT_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1>)
endif()

# The headers nearly every test unit parses (GoogleTest, GoogleMock and the standard library) are
# precompiled once, by this target, and every test program reuses them: under clang a test unit
# otherwise spends about a fifth of its compile time parsing them again. (GCC 12 gains about 3%:
# loading its 120 MB header image costs nearly what parsing does, so the GCC tree parses.)
option(TESSERINE_PRECOMPILED_HEADERS "Test programs share one precompiled header (clang)" ON)
if(TESSERINE_PRECOMPILED_HEADERS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TESSERINE_PRECOMPILED_HEADERS OFF)
endif()
if(TESSERINE_PRECOMPILED_HEADERS)
  # A precompiled header records whether POSIX threads were on; some libraries' flags
  # (GLib's) turn them on, so every unit has them on.
  add_compile_options(-pthread)
  set(PROJECT_PRECOMPILED_STANDARD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
  add_executable(test_precompiled_headers EXCLUDE_FROM_ALL
    ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaders.cpp)
  project_target_defaults(test_precompiled_headers)
  target_compile_options(test_precompiled_headers PRIVATE ${PROJECT_TEST_CODE_OPTIONS})
  target_link_libraries(test_precompiled_headers PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(test_precompiled_headers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_precompile_headers(test_precompiled_headers PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> ${PROJECT_PRECOMPILED_STANDARD_HEADERS})
endif()

# project_test(NAME <name> SOURCES ... [LIBS ...] LABELS ... [SANITIZE] [ENV k=v ...]
#              [FIXTURES ...] [TIMEOUT s] [RUN_SERIAL] [REALTIME | WAITING | HEAVY] [LONG])
# Builds one GoogleTest program and registers it with CTest under the given labels.
# SANITIZE adds it to the sanitizer presets' test set (label "sanitize").
# REALTIME: the test depends on real time (capture, recording); WAITING: it depends on real time
# but mostly waits on it (timeouts, a sound playing), using little CPU; HEAVY: it depends on real
# time and loads every core (heavy encoding). See project_realtime_test. LONG: it computes for
# tens of seconds (more under the sanitizers), so it starts among the first (project_long_test).
function(project_test)
  cmake_parse_arguments(T "SANITIZE;RUN_SERIAL;REALTIME;WAITING;HEAVY;LONG" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  project_test_program(${T_NAME})
  target_compile_options(${T_NAME} PRIVATE ${PROJECT_TEST_CODE_OPTIONS})
  if(TESSERINE_PRECOMPILED_HEADERS)
    target_precompile_headers(${T_NAME} REUSE_FROM test_precompiled_headers)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gmock
    GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    add_dependencies(sanitizer-tests ${T_NAME})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "TESSERINE_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSERINE_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
  endif()
  if(T_FIXTURES)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
  _project_test_kind()
endfunction()

# node_test(NAME <name> FILES <test files...> LABELS ... [DEPENDS targets...] [ENV k=v ...])
# Runs node's test runner over the given files from CTest.
find_program(NODE_EXECUTABLE node)
# REALTIME, WAITING, HEAVY and LONG as project_test's.
function(node_test)
  cmake_parse_arguments(T "REALTIME;WAITING;HEAVY;LONG" "NAME" "FILES;LABELS;ENV;FIXTURES" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${NODE_EXECUTABLE} --test ${T_FILES}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
    ENVIRONMENT "TESSERINE_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSERINE_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_FIXTURES)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  _project_test_kind()
endfunction()

# project_test's and node_test's flags (their T_ variables, in the caller's scope): how the test
# T_NAME is weighed and ordered.
macro(_project_test_kind)
  if(T_LONG)
    project_long_test(${T_NAME})
  endif()
  if(T_HEAVY)
    project_realtime_test(${T_NAME} HEAVY)
  elseif(T_WAITING)
    project_realtime_test(${T_NAME} WAITING)
  elseif(T_REALTIME)
    project_realtime_test(${T_NAME})
  else()
    project_cpu_test(${T_NAME})
  endif()
endmacro()

# project_long_test(<test>): the test computes for tens of seconds. It starts among the first
# (COST, as the real-time tests: see project_realtime_test), so that it does not run on alone at
# the end while the other cores idle.
function(project_long_test test)
  set_tests_properties(${test} PROPERTIES COST 800)
endfunction()

# project_cpu_test(<test>): the test needs a core while it runs. CTest's job count (`-j`) stands
# for two jobs a core: a test that needs a core counts as two jobs (PROCESSORS 2), one that
# mostly waits (a WAITING real-time test, a fixture's start or stop) as one, so tests that wait
# run beside a full set of those that compute instead of taking their places. project_test and
# node_test mark theirs, project_realtime_test the real-time ones but the WAITING; a test
# registered with add_test alone that computes calls this.
function(project_cpu_test test)
  set_tests_properties(${test} PROPERTIES PROCESSORS 2)
endfunction()

# Node addons: built against the installed Node's headers; the napi symbols come from the node
# binary at load time, so nothing is linked for them.
find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node /usr/local/include/node)
function(project_node_addon target)
  add_library(${target} SHARED ${ARGN})
  project_target_defaults(${target})
  target_include_directories(${target} SYSTEM PRIVATE ${NODE_API_INCLUDE_DIR})
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=8)
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
  # Node closes an addon's library when the last worker that loaded it ends; the threads, signal
  # handlers and statics an addon leaves behind would then run unmapped code. Never unloaded.
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# Tests that depend on real time share the units of one "realtime" resource, which the test
# presets' resource file (written here) sizes to the machine: PROJECT_REALTIME_SLOTS, a slot for
# every four cores (at least one), gives two units a slot and one unit more. A test that needs
# the CPU while it runs takes two units, so as many of them as there are slots run at once beside
# the rest of the suite; a WAITING one (it mostly waits on real time and uses little CPU) takes
# one, so one of them still runs beside a full set of the others (on two cores: one beside one); a
# HEAVY one (it loads every core) takes every unit, so none of them runs beside it. Real-time tests
# that share a fixture (one Xvfb display or PulseAudio daemon) also share a lock named after it, so
# they never run at once.
if(NOT DEFINED PROJECT_REALTIME_SLOTS)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _nproc_failed)
  if(_nproc_failed OR NOT _cores MATCHES "^[0-9]+$")
    set(_cores 1)
  endif()
  math(EXPR PROJECT_REALTIME_SLOTS "${_cores} / 4")
  if(PROJECT_REALTIME_SLOTS LESS 1)
    set(PROJECT_REALTIME_SLOTS 1)
  endif()
endif()
math(EXPR PROJECT_REALTIME_UNITS "2 * ${PROJECT_REALTIME_SLOTS} + 1")
file(WRITE ${CMAKE_BINARY_DIR}/test-resources.json
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"realtime\": [{\"id\": \"0\", \"slots\": ${PROJECT_REALTIME_UNITS}}]}]}\n")

# project_realtime_test(<test> [WAITING | HEAVY]): marks a registered test as depending on real
# time (set its FIXTURES_REQUIRED first).
# They start before the rest (COST: CTest runs the costlier first where it has no times of an
# earlier run, as in a fresh tree): they are the long ones, and the tests that compute then fill
# the cores beside them instead of leaving them to run one after another at the end. The heavy
# ones come after the others, which would otherwise wait on each of them.
function(project_realtime_test test)
  cmake_parse_arguments(R "WAITING;HEAVY" "" "" ${ARGN})
  if(R_HEAVY)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "realtime:${PROJECT_REALTIME_UNITS}"
                                            COST 500)
  elseif(R_WAITING)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "realtime:1" COST 1000)
  else()
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "realtime:2" COST 1000)
  endif()
  if(NOT R_WAITING)
    project_cpu_test(${test})
  endif()
  get_test_property(${test} FIXTURES_REQUIRED fixtures)
  if(fixtures)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${fixtures}")
  endif()
endfunction()

# Fixtures every module may use: an Xvfb display and a PulseAudio daemon, started once per run.
set(PROJECT_SCRIPTS_DIR ${PROJECT_SOURCE_DIR}/scripts)

# fuzz_target(<name> <source> LIBS ...): a libFuzzer target named fuzz_<name> in <tree>/fuzz/,
# built only where TESSERINE_FUZZ_TARGETS (the asan preset) or TESSERINE_FUZZ is on. Seeds may
# stand in fuzz/corpus/<name>/.
function(fuzz_target name source)
  if(NOT TESSERINE_FUZZ AND NOT TESSERINE_FUZZ_TARGETS)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${source})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz-targets fuzz_${name})
endfunction()

# add_child_directories(): adds every direct subfolder that has a CMakeLists.txt, in name order.
macro(add_child_directories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# pulse_fixture(<fixture> <state dir> LABELS ...): a private PulseAudio daemon for the tests that
# name <fixture> in FIXTURES, started from tests/fixtures/pulse with its state (and its server
# address, in <state dir>/server) in <state dir>, and stopped after the last of them.
function(pulse_fixture fixture state)
  cmake_parse_arguments(F "" "" "LABELS" ${ARGN})
  add_test(NAME ${fixture}_start
    COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/pulse/pulse-fixture.sh start ${state})
  add_test(NAME ${fixture}_stop
    COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/pulse/pulse-fixture.sh stop ${state})
  set_tests_properties(${fixture}_start PROPERTIES
    FIXTURES_SETUP ${fixture} LABELS "${F_LABELS}" TIMEOUT 60)
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "${F_LABELS}")
endfunction()

# Libraries share a precompiled standard library under clang as the test programs share theirs
# (their units spend about a fifth of their time parsing it otherwise). A library can only reuse
# a header compiled as it is compiled: ones with their own visibility, instruction set or OpenMP
# are left to parse, as are single sources built for another instruction set.
if(TESSERINE_PRECOMPILED_HEADERS)
  add_library(library_precompiled_headers STATIC ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaders.cpp)
  project_target_defaults(library_precompiled_headers)
  set_target_properties(library_precompiled_headers PROPERTIES EXCLUDE_FROM_ALL ON)
  target_precompile_headers(library_precompiled_headers PRIVATE
    ${PROJECT_PRECOMPILED_STANDARD_HEADERS})
endif()

function(_project_share_library_headers directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$" OR
       target STREQUAL "library_precompiled_headers")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(existing ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${target} SOURCES)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(existing OR reused OR "${options}" MATCHES "-fvisibility|(^|;)-m" OR "${sources}" MATCHES "\\.c(;|$)"
       OR "${links}" MATCHES "OpenMP::")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(has_cxx OFF)
    foreach(source IN LISTS sources)
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${source_dir}/${source}")
      endif()
      if(source MATCHES "\\.(cpp|cc|cxx)$")
        set(has_cxx ON)
        get_source_file_property(source_options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
        if("${source_options}" MATCHES "(^|;)-m")
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endif()
    endforeach()
    if(has_cxx)
      target_precompile_headers(${target} REUSE_FROM library_precompiled_headers)
    endif()
  endforeach()
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _project_share_library_headers(${child})
  endforeach()
endfunction()

# Called once, at the end of the top-level list, when every library is known.
function(project_share_library_headers)
  if(TESSERINE_PRECOMPILED_HEADERS)
    _project_share_library_headers(${PROJECT_SOURCE_DIR})
  endif()
endfunction()
