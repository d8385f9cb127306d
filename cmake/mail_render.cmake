# Checks of message rendering and the sanitiser beyond the unit tests:
#   mail_render_oracles  independent parsers from npm (tests/oracles: parse5 re-parses every view
#                        document built from the fixtures and checks the allow-list; parse5's SAX
#                        tokenizer and whatwg-url are compared with ours), through the probe program;
#   mail_render_fuzz     a short libFuzzer run (5 s) of each target in tests/fuzz (clang, ASan, UBSan);
#                        `bash tests/fuzz/run.sh 600` runs each for ten minutes by hand.
if(LUMARTH_TESTS)
    add_executable(mail_render_probe ${CMAKE_SOURCE_DIR}/tests/oracles/probe.cpp)
    target_link_libraries(mail_render_probe PRIVATE lumarth_mail_render)
    set_target_properties(mail_render_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")

    # The build's pinned node (build/node, scripts/node.sh), and the npm beside it.
    find_program(LUMARTH_ORACLE_NODE node HINTS "${CMAKE_BINARY_DIR}/node/bin")
    if(LUMARTH_ORACLE_NODE)
        add_test(NAME mail_render_oracles
            COMMAND bash ${CMAKE_SOURCE_DIR}/tests/oracles/run.sh $<TARGET_FILE:mail_render_probe>
                "${LUMARTH_ORACLE_NODE}")
        set_tests_properties(mail_render_oracles PROPERTIES TIMEOUT 600)
    endif()

    find_program(LUMARTH_FUZZ_CLANG clang++-14)
    if(LUMARTH_FUZZ_CLANG)
        # Most of its time is the clang build of the targets' sources on a fresh clone (six
        # minutes on two busy cores), not the runs.
        add_test(NAME mail_render_fuzz COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh 5)
        set_tests_properties(mail_render_fuzz PROPERTIES TIMEOUT 1500 PROCESSORS 2
            ENVIRONMENT "LUMARTH_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz")
    else()
        message(STATUS "fuzz: clang++-14 missing (scripts/packages/mail_render.txt); not registered")
    endif()
endif()
