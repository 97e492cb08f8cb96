# vel_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable registered with CTest; GUI tests need no display. No test reaches the
# real store or the machine's system bus unless it sets up its own.
function(vel_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test veltestsupport ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELCONFIG_STORE=/nonexistent/velconfig-test-must-set-its-own-store.db;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/velconfig-test-system-bus"
        TIMEOUT 300)
endfunction()
