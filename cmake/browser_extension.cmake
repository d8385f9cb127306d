# The browser extension the program carries (packaging/browser-extension), copied beside the
# built program: the program finds its resources in its own folder when it is not installed.
set(lumarth_extension_source "${CMAKE_SOURCE_DIR}/packaging/browser-extension")
file(GLOB_RECURSE lumarth_extension_files CONFIGURE_DEPENDS
    RELATIVE "${lumarth_extension_source}" "${lumarth_extension_source}/*")
set(lumarth_extension_outputs "")
foreach(file ${lumarth_extension_files})
    set(out "${CMAKE_BINARY_DIR}/browser-extension/${file}")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${lumarth_extension_source}/${file}" "${out}"
        DEPENDS "${lumarth_extension_source}/${file}"
        VERBATIM)
    list(APPEND lumarth_extension_outputs "${out}")
endforeach()
add_custom_target(lumarth_browser_extension ALL DEPENDS ${lumarth_extension_outputs})
