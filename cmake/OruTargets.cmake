# Helpers shared by the folders' CMakeLists: one library per folder and one
# GoogleTest executable per folder whose tests are registered with CTest.

# oru_add_tests(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT_MODIFICATION <op>]
#               [TIMEOUT <seconds>])
# Builds a test executable and registers each of its tests with a time-out,
# labelled with the executable's name (ctest -L selects one folder's tests).
# ThreadSanitizer runs code several times slower, so its time-out is longer.
# ENVIRONMENT_MODIFICATION is CTest's test property of that name. TIMEOUT
# raises the time-out of suites that start several processes and Python
# peers, which a small loaded machine runs slowly.
function(oru_add_tests name)
    cmake_parse_arguments(ARG "" "ENVIRONMENT_MODIFICATION;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          GTest::gmock)
    set(timeout 60)
    if(ARG_TIMEOUT)
        set(timeout ${ARG_TIMEOUT})
    endif()
    if(ORU_TSAN AND timeout LESS 300)
        set(timeout 300)
    endif()
    set(environment)
    if(ARG_ENVIRONMENT_MODIFICATION)
        set(environment ENVIRONMENT_MODIFICATION ${ARG_ENVIRONMENT_MODIFICATION})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${timeout} LABELS ${name} ${environment}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
