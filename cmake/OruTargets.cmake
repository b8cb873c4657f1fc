# Helpers shared by the folders' CMakeLists: one library per folder and one
# GoogleTest executable per folder whose tests are registered with CTest.

# Every test runs through tests/support/isolated_test.sh, which gives it a
# HOME, XDG folders, TMPDIR and ipc folder of its own and fails it when it
# writes to the user's real folders. Tests added with add_test() put
# ${ORU_TEST_ISOLATE} before their command; GoogleTest executables are
# registered through oru_register_tests(), which does so itself.
set(ORU_TEST_ISOLATE ${CMAKE_SOURCE_DIR}/tests/support/isolated_test.sh)

# How many times slower than a quiet, fast machine the tests may run: every
# test's time-out is this many times longer, and every test gets it as
# ORU_TEST_SLOWDOWN, by which its own waits grow (tests/support/wait.h,
# app_instance_test.py). scripts/test.sh sets it from the build, the
# machine's cores and its load when the tests start: it configures again
# after the build, which rebuilds nothing (no compiled code depends on it);
# ThreadSanitizer alone runs code about three times slower.
if(ORU_TSAN)
    set(ORU_TEST_SLOWDOWN_DEFAULT 3)
else()
    set(ORU_TEST_SLOWDOWN_DEFAULT 1)
endif()
set(ORU_TEST_SLOWDOWN ${ORU_TEST_SLOWDOWN_DEFAULT} CACHE STRING
    "How many times longer test time-outs and waits are (a whole number)")
if(NOT ORU_TEST_SLOWDOWN MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "ORU_TEST_SLOWDOWN must be a whole number of at least 1")
endif()

# oru_scale_tests(<tests...>)
# Scales the time-out of each test (CTest's default of 300 s where it has
# none) by ORU_TEST_SLOWDOWN and passes the factor on to it, and its name
# (ORU_TEST_NAME, by which the run's check for leftovers names it). Each test is
# scaled once, however often it is named.
function(oru_scale_tests)
    foreach(test ${ARGN})
        get_test_property(${test} ORU_SCALED scaled)
        if(scaled)
            continue()
        endif()
        get_test_property(${test} TIMEOUT timeout)
        if(NOT timeout)
            set(timeout 300)
        endif()
        math(EXPR timeout "${timeout} * ${ORU_TEST_SLOWDOWN}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ORU_SCALED 1)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                     ORU_TEST_SLOWDOWN=${ORU_TEST_SLOWDOWN} ORU_TEST_TIMEOUT=${timeout}
                     ORU_TEST_NAME=${test})
    endforeach()
endfunction()

# oru_scale_directory_tests()
# oru_scale_tests for every test of the calling folder: the last line of a
# CMakeLists.txt that adds tests with add_test().
function(oru_scale_directory_tests)
    get_directory_property(tests TESTS)
    oru_scale_tests(${tests})
endfunction()

# oru_register_tests(<name> [NETNS] [SHARDS <n>] [TIMEOUT <seconds>]
#                    [ENVIRONMENT_MODIFICATION <op>] [ALONE <filters...>])
# Registers the tests of the GoogleTest executable <name> with CTest,
# labelled with its name (ctest -L selects one executable's tests), each run
# through the isolating script. By default the executable runs as SHARDS
# processes (GoogleTest's sharding; 4 unless given), each running its share
# of the tests one after the other: starting a sanitized process and
# checking it for leaks at exit costs more than most tests, and the tests of
# one executable must pass together as well as alone. Each ALONE filter (a GoogleTest filter such as "Suite.*" or
# "Suite.*-Suite.Test") runs in a process of its own and its tests are left
# out of the shards: for tests that leave process-wide state behind (a
# thread or a window they do not end) or cannot bear what others leave.
# TIMEOUT is the time-out of one process. NETNS gives each process
# a network namespace of its own. ENVIRONMENT_MODIFICATION is CTest's test
# property of that name.
function(oru_register_tests name)
    cmake_parse_arguments(ARG "NETNS" "ENVIRONMENT_MODIFICATION;TIMEOUT;SHARDS" "ALONE"
                          ${ARGN})
    set(launcher ${ORU_TEST_ISOLATE})
    if(ARG_NETNS)
        list(APPEND launcher --netns)
    endif()
    set(environment)
    if(ARG_ENVIRONMENT_MODIFICATION)
        set(environment ENVIRONMENT_MODIFICATION ${ARG_ENVIRONMENT_MODIFICATION})
    endif()
    set(shards 4)
    if(ARG_SHARDS)
        set(shards ${ARG_SHARDS})
    endif()
    set(timeout 300)
    if(ARG_TIMEOUT)
        set(timeout ${ARG_TIMEOUT})
    endif()
    # Each ALONE filter runs in a process of its own, outside the shards.
    set(rest)
    foreach(filter ${ARG_ALONE})
        string(REGEX REPLACE "[^A-Za-z0-9_.]+" "_" label "${filter}")
        add_test(NAME ${name}.${label}
                 COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_filter=${filter}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name}.${label} PROPERTIES
            TIMEOUT ${timeout} LABELS ${name} ${environment})
        oru_scale_tests(${name}.${label})
        string(REGEX REPLACE "-.*" "" positive "${filter}")
        list(APPEND rest ${positive})
    endforeach()
    set(filter)
    if(rest)
        list(REMOVE_DUPLICATES rest)
        string(REPLACE ";" ":" rest "${rest}")
        set(filter --gtest_filter=-${rest})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        add_test(NAME ${name}.${index}
                 COMMAND ${launcher} $<TARGET_FILE:${name}> ${filter}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name}.${index} PROPERTIES
            TIMEOUT ${timeout} LABELS ${name} ${environment}
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
        oru_scale_tests(${name}.${index})
    endforeach()
endfunction()

# oru_test_code(<target>)
# Compiles a GoogleTest executable the way test code is compiled: without
# optimisation or debug information in the sanitizer and debug builds (test
# code runs little, and this halves its compile time; the libraries it
# tests keep the build's optimisation and line tables), position
# independent (-fPIC, as Qt asks of the code that uses it, so that one
# precompiled header fits every test executable),
# and with the GoogleTest headers precompiled once for every test
# executable (oru_test_pch, tests/support/CMakeLists.txt).
function(oru_test_code target)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        # Without debug information: a test's own frames are named in
        # sanitizer reports, and GoogleTest gives the failing line.
        target_compile_options(${target} PRIVATE -O0 -g0)
    endif()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # -pthread (which defines _REENTRANT) everywhere: some libraries' flags
    # bring it, and the precompiled header fits only code built alike.
    target_compile_options(${target} PRIVATE -fPIC -pthread)
    if(TARGET oru_test_pch AND NOT target STREQUAL "oru_test_pch")
        target_precompile_headers(${target} REUSE_FROM oru_test_pch)
    endif()
    # Test sources are compiled eight to a translation unit: the GoogleTest
    # and library headers they share are parsed once per batch instead of
    # once per file.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # gcc's -Wsubobject-linkage warns when a type with linkage (a GoogleTest
    # fixture's test class) uses a type from an anonymous namespace in a
    # file other than the main file: in a unity batch every test file is
    # #included into the batch's file, so each fixture counts as defined in
    # a "header", although no other translation unit can ever see it. The
    # warning guards against an ODR violation that a unity batch cannot
    # have: it is switched off for these targets only.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(type ${target} TYPE)
    if(TARGET oru_test_shard_env AND type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE oru_test_shard_env oru_test_hooks)
    endif()
endfunction()

# oru_add_tests(<name> SOURCES <files...> LIBS <targets...> [the options of
#               oru_register_tests])
# Builds a test executable from its sources and registers its tests.
function(oru_add_tests name)
    set(flags NETNS)
    set(values ENVIRONMENT_MODIFICATION TIMEOUT SHARDS)
    cmake_parse_arguments(ARG "${flags}" "${values}" "SOURCES;LIBS;ALONE" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          GTest::gmock)
    oru_test_code(${name})
    set(options)
    foreach(flag ${flags})
        if(ARG_${flag})
            list(APPEND options ${flag})
        endif()
    endforeach()
    foreach(value ${values})
        if(DEFINED ARG_${value})
            list(APPEND options ${value} ${ARG_${value}})
        endif()
    endforeach()
    if(ARG_ALONE)
        list(APPEND options ALONE ${ARG_ALONE})
    endif()
    oru_register_tests(${name} ${options})
endfunction()
