# End-to-end suites: each file tests/e2e/<name>.test.mjs drives the real program (a build with
# LUMARTH_AUTOMATION=ON) through WebKitWebDriver, inside a private session of its own (own bus,
# keyring and X display; see tests/e2e/run-suite.sh). Registered as e2e_<name>.
#
# A suite runs one program at a time, but that program brings two WebKit processes, a driver and
# an X server, so each suite claims two processors: on a small machine CTest then runs them one
# after the other instead of starving them all.
if(LUMARTH_TESTS)
    find_program(LUMARTH_NODE node HINTS "${CMAKE_BINARY_DIR}/node/bin")
    find_program(LUMARTH_WEBDRIVER WebKitWebDriver)
    if(NOT LUMARTH_AUTOMATION)
        message(STATUS "e2e: the suites need -DLUMARTH_AUTOMATION=ON; not registered")
    elseif(NOT LUMARTH_NODE OR NOT LUMARTH_WEBDRIVER)
        message(STATUS "e2e: node or WebKitWebDriver missing; suites not registered")
    else()
        file(GLOB lumarth_e2e_suites CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/*.test.mjs")
        foreach(suite ${lumarth_e2e_suites})
            get_filename_component(name "${suite}" NAME)
            string(REGEX REPLACE "\\.test\\.mjs$" "" name "${name}")
            add_test(NAME e2e_${name}
                COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/run-suite.sh ${suite} $<TARGET_FILE:lumarth>)
            set_tests_properties(e2e_${name} PROPERTIES
                TIMEOUT 600
                PROCESSORS 2
                LABELS e2e
                ENVIRONMENT "LUMARTH_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
        endforeach()
    endif()
endif()
