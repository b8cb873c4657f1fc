# Helpers shared by the folders' CMakeLists: one library per folder and one
# GoogleTest executable per folder whose tests are registered with CTest.

# oru_add_tests(<name> SOURCES <files...> LIBS <targets...>)
# Builds a test executable and registers each of its tests with a time-out.
function(oru_add_tests name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
