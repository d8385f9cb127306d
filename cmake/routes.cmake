# The service's route table: contract/routes.json is its one source. At build time the JSON is
# checked and turned into a C++ array that src/api/route_table.cpp sorts and searches, so a route
# that the contract does not describe cannot be called and a broken contract fails the build
# instead of the first request.
#
# The contract also describes the staff console's routes (under /admin/) and those the service's
# own servers call (under /internal/: the relay integration, the DNS resolver's check). The
# program never sends them, so they stay out of its table, and none of them may be marked
# callable by the interface. Every route the table keeps uses a credential the program knows.
#
# Included by CMakeLists.txt before the libraries exist: it only declares the generating command
# and appends its output to LUMARTH_API_GENERATED. Run with `cmake -P` it is the generator itself
# (ROUTES_JSON, ROUTES_CPP).

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

function(lumarth_routes_fail message)
    message(FATAL_ERROR "routes.json: ${message}")
endfunction()

# Checks `value` against `pattern` so that it can be written into C++ source without escaping.
function(lumarth_routes_check what value pattern)
    if(NOT value MATCHES "${pattern}")
        lumarth_routes_fail("${what} \"${value}\" does not match ${pattern}")
    endif()
endfunction()

function(lumarth_routes_generate json_file cpp_file)
    if(EXISTS "${json_file}")
        file(READ "${json_file}" text)
    else()
        message(WARNING "${json_file} does not exist yet; the route table is empty")
        set(text "[]")
    endif()
    string(JSON type ERROR_VARIABLE err TYPE "${text}")
    if(err)
        lumarth_routes_fail("not JSON: ${err}")
    endif()
    if(NOT type STREQUAL "ARRAY")
        lumarth_routes_fail("the document is a ${type}, not an array")
    endif()
    string(JSON count LENGTH "${text}")

    set(rows "")
    set(seen_ids "")
    set(kept 0)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON record_type TYPE "${text}" ${i})
            if(NOT record_type STREQUAL "OBJECT")
                lumarth_routes_fail("record ${i} is a ${record_type}, not an object")
            endif()
            foreach(member id method path auth uiCallable)
                string(JSON member_type ERROR_VARIABLE err TYPE "${text}" ${i} ${member})
                if(err)
                    lumarth_routes_fail("record ${i} has no member `${member}`")
                endif()
                if(member STREQUAL "uiCallable")
                    set(wanted BOOLEAN)
                else()
                    set(wanted STRING)
                endif()
                if(NOT member_type STREQUAL wanted)
                    lumarth_routes_fail("record ${i}: `${member}` is a ${member_type}")
                endif()
                string(JSON ${member} GET "${text}" ${i} ${member})
            endforeach()

            lumarth_routes_check("id" "${id}" "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
            lumarth_routes_check("method of ${id}" "${method}" "^(GET|POST|PUT|PATCH|DELETE)$")
            # Segments are literal words or ":name" parameters; nothing that would need encoding.
            lumarth_routes_check("path of ${id}" "${path}" "^(/:?[A-Za-z0-9._~-]*)+$")
            lumarth_routes_check("auth of ${id}" "${auth}" "^[A-Za-z0-9_-]*$")
            if(id IN_LIST seen_ids)
                lumarth_routes_fail("the id ${id} occurs twice")
            endif()
            list(APPEND seen_ids "${id}")
            if(uiCallable)
                set(ui true)
            else()
                set(ui false)
            endif()
            if(path MATCHES "^/(admin|internal)/")
                if(uiCallable)
                    lumarth_routes_fail("${id} is not the program's to send; it cannot be uiCallable")
                endif()
                continue()
            endif()
            lumarth_routes_check("auth of ${id}" "${auth}" "^(none|access|refresh|browser)$")
            math(EXPR kept "${kept} + 1")
            string(APPEND rows "    {\"${id}\", \"${method}\", \"${path}\", \"${auth}\", ${ui}},\n")
        endforeach()
    endif()

    set(out "// Generated from contract/routes.json by cmake/routes.cmake. Do not edit.\n")
    string(APPEND out "#include \"api/route_table.h\"\n\n")
    string(APPEND out "namespace lumarth::api::generated {\n\n")
    string(APPEND out "constinit const RouteSpec kRoutes[] = {\n${rows}")
    if(kept EQUAL 0)
        # An array cannot be empty; the placeholder row is cut off by kRouteCount.
        string(APPEND out "    {\"\", \"\", \"\", \"\", false},\n")
    endif()
    string(APPEND out "};\n")
    string(APPEND out "const std::size_t kRouteCount = ${kept};\n\n")
    string(APPEND out "}  // namespace lumarth::api::generated\n")

    # Rewritten only when it changes, so an unrelated edit of the contract rebuilds nothing.
    file(CONFIGURE OUTPUT "${cpp_file}" CONTENT "${out}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    lumarth_routes_generate("${ROUTES_JSON}" "${ROUTES_CPP}")
    return()
endif()

set(LUMARTH_ROUTES_JSON "${CMAKE_SOURCE_DIR}/contract/routes.json"
    CACHE FILEPATH "The route contract the service client is built from")
set(LUMARTH_ROUTES_CPP "${CMAKE_BINARY_DIR}/generated/route_table_data.cpp")
# Re-configures when the contract appears or disappears, so DEPENDS below stays right.
file(GLOB lumarth_routes_present CONFIGURE_DEPENDS "${LUMARTH_ROUTES_JSON}")
if(lumarth_routes_present)
    set(lumarth_routes_depends "${LUMARTH_ROUTES_JSON}")
else()
    set(lumarth_routes_depends "")
    message(WARNING "${LUMARTH_ROUTES_JSON} does not exist yet; the route table is empty")
endif()
add_custom_command(
    OUTPUT "${LUMARTH_ROUTES_CPP}"
    COMMAND "${CMAKE_COMMAND}" "-DROUTES_JSON=${LUMARTH_ROUTES_JSON}"
            "-DROUTES_CPP=${LUMARTH_ROUTES_CPP}" -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS ${lumarth_routes_depends} "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Generating the route table from routes.json"
    VERBATIM)
list(APPEND LUMARTH_API_GENERATED "${LUMARTH_ROUTES_CPP}")
