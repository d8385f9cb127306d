# The window's default icon: packaging/icons/32x32.png embedded into the shell as its PNG bytes
# (generated/window_icon_data.cpp, appended to LUMARTH_SHELL_GENERATED). Run with `cmake -P` this
# file writes that source (ICON=<png> OUT=<cpp>).

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${ICON}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    file(WRITE "${OUT}.tmp"
        "// Generated from ${ICON} by cmake/window_icon.cmake.\n"
        "#include <cstddef>\n#include <span>\n\n"
        "namespace lumarth::shell::generated {\n"
        "namespace {\nconstexpr unsigned char kBytes[${size}] = {\n    ${bytes}\n};\n}  // namespace\n"
        "extern const std::span<const unsigned char> kWindowIconPng;\n"
        "const std::span<const unsigned char> kWindowIconPng{kBytes, sizeof kBytes};\n"
        "}  // namespace lumarth::shell::generated\n")
    file(RENAME "${OUT}.tmp" "${OUT}")
    return()
endif()

set(lumarth_window_icon "${CMAKE_SOURCE_DIR}/packaging/icons/32x32.png")
set(lumarth_window_icon_cpp "${CMAKE_BINARY_DIR}/generated/window_icon_data.cpp")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
add_custom_command(
    OUTPUT "${lumarth_window_icon_cpp}"
    COMMAND "${CMAKE_COMMAND}" "-DICON=${lumarth_window_icon}" "-DOUT=${lumarth_window_icon_cpp}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${lumarth_window_icon}" "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Embedding the window icon"
    VERBATIM)
list(APPEND LUMARTH_SHELL_GENERATED "${lumarth_window_icon_cpp}")
