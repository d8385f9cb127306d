# The web interface's own suites, as CTest tests:
#   web_vitest   the Vitest suites of web/ (logic, components, the service double's replies);
#   web_browser  the built interface (${CMAKE_BINARY_DIR}/web-dist) in headless Debian chromium
#                through playwright-core, under the program's content security policy, with the
#                shell's bridge replaced by a recorded double (web/e2e/). Screenshots go to
#                ${CMAKE_BINARY_DIR}/artefacts.
if(LUMARTH_TESTS)
    find_program(LUMARTH_WEB_NODE node HINTS "${CMAKE_BINARY_DIR}/node/bin")
    find_program(LUMARTH_WEB_NPM npm HINTS "${CMAKE_BINARY_DIR}/node/bin")
    find_program(LUMARTH_CHROMIUM chromium)
    if(NOT LUMARTH_WEB_NODE OR NOT LUMARTH_WEB_NPM)
        message(STATUS "web tests: node or npm missing; web_vitest and web_browser not registered")
    else()
        add_test(NAME web_vitest
            COMMAND "${LUMARTH_WEB_NPM}" test
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/web")
        # Vitest starts through `#!/usr/bin/env node`: the node beside this npm comes first.
        get_filename_component(lumarth_web_npm_dir "${LUMARTH_WEB_NPM}" DIRECTORY)
        set_tests_properties(web_vitest PROPERTIES TIMEOUT 900 PROCESSORS 2 LABELS web
            ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${lumarth_web_npm_dir}")

        if(NOT LUMARTH_CHROMIUM)
            message(STATUS "web tests: chromium missing (Debian package chromium); web_browser not registered")
        else()
            # Files named one by one: only Node 20's test runner looks inside a folder.
            file(GLOB lumarth_web_browser_tests CONFIGURE_DEPENDS
                "${CMAKE_SOURCE_DIR}/web/e2e/*.test.mjs")
            add_test(NAME web_browser
                COMMAND "${LUMARTH_WEB_NODE}" --test ${lumarth_web_browser_tests}
                WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/web")
            set_tests_properties(web_browser PROPERTIES
                TIMEOUT 600
                PROCESSORS 2
                LABELS web
                ENVIRONMENT "LUMARTH_WEB_DIST=${CMAKE_BINARY_DIR}/web-dist;LUMARTH_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts;LUMARTH_CHROMIUM=${LUMARTH_CHROMIUM}")
        endif()
    endif()
endif()
