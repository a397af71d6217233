# zkep_add_qtest(<name> SOURCES <files...> LIBS <targets...>)
#
# One QtTest executable, registered with CTest. The environment every test
# needs lives here so that no test depends on the shell that started ctest.
function(zkep_add_qtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    if(ZKEP_WINE_RUN)
        # Under wine, on the virtual X display that test.sh starts, with Qt's
        # own Windows platform.
        add_test(NAME ${name} COMMAND ${ZKEP_WINE_RUN} --qtest $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=windows;QT_PLUGIN_PATH=${ZKEP_QT_PLUGINS}"
            FIXTURES_REQUIRED wine_prefix TIMEOUT 600)
    else()
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8"
            TIMEOUT 600)
    endif()
endfunction()

# The platform tests need programs from outside the project. test.sh installs
# them and turns this on, so that on CI a missing one stops the configure step;
# elsewhere the test is listed as skipped with the reason.
option(ZKEP_REQUIRE_PLATFORM_TOOLS "Fail when a program that a platform test needs is missing" OFF)

# zkep_find_platform_tools(<missing-var> <var> <program> [<var> <program>...])
#
# Finds each <program> into the cache variable <var>. Sets <missing-var> to
# the programs not found, or fails under ZKEP_REQUIRE_PLATFORM_TOOLS.
function(zkep_find_platform_tools missing_var)
    set(missing "")
    set(args ${ARGN})
    while(args)
        list(POP_FRONT args var program)
        find_program(${var} NAMES ${program})
        if(NOT ${var})
            list(APPEND missing ${program})
        endif()
    endwhile()
    if(missing AND ZKEP_REQUIRE_PLATFORM_TOOLS)
        list(JOIN missing ", " names)
        message(FATAL_ERROR "Not found: ${names}. ./test.sh installs them (TEST_PACKAGES in tools/ensure-packages.sh).")
    endif()
    set(${missing_var} ${missing} PARENT_SCOPE)
endfunction()

# zkep_add_skipped_test(<name> <missing programs...>)
#
# Registers <name> as a test that only says which programs it lacks, so that
# ctest lists it as skipped instead of leaving it out without a word.
function(zkep_add_skipped_test name)
    list(JOIN ARGN ", " names)
    set(reason "${name} skipped: not found: ${names}")
    message(STATUS "${reason}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: not found")
endfunction()
