# Helpers shared by the folders' CMakeLists: one library per folder and one
# GoogleTest executable per folder whose tests are registered with CTest.

# oru_add_tests(<name> SOURCES <files...> LIBS <targets...>)
# Builds a test executable and registers each of its tests with a time-out,
# labelled with the executable's name (ctest -L selects one folder's tests).
# ThreadSanitizer runs code several times slower, so its time-out is longer.
function(oru_add_tests name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          GTest::gmock)
    set(timeout 60)
    if(ORU_TSAN)
        set(timeout 300)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${timeout} LABELS ${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
