# The web interface, built with npm and Vite and embedded into the shell as a Brotli-compressed
# asset table:
#   1. npm installs web/node_modules when package.json or package-lock.json change;
#   2. the web build writes into ${CMAKE_BINARY_DIR}/web-dist, so the source tree stays clean and
#      every build folder has its own interface;
#   3. tools/embed_assets compresses every file of it and writes generated/assets_data.cpp, which
#      is appended to LUMARTH_SHELL_GENERATED, and generated/asset_sizes.tsv, each file's size
#      before and after compression (bench/web/asset-sizes.sh prints it).
#
# Several build folders share web/node_modules, so both npm steps run under a lock file beside it,
# and the install is skipped when node_modules already matches the manifests (the first build
# folder installs, the others reuse it). Run with `cmake -P` this file performs those steps
# (STEP=install or STEP=build).

# Held until this `cmake -P` process ends; the kernel drops it with a killed build, and the
# timeout only guards against another build that really hangs.
macro(lumarth_web_lock)
    file(LOCK "${WEB_DIR}/.npm.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
    if(NOT lock_result EQUAL 0)
        message(FATAL_ERROR "web: cannot lock ${WEB_DIR}/.npm.lock: ${lock_result}")
    endif()
endmacro()

function(lumarth_web_run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "web: `${command}` in ${WEB_DIR} failed: ${result}")
    endif()
endfunction()

# Installs node_modules unless it was installed from exactly these manifests. Also run before
# each web build, so a deleted node_modules comes back without a fresh build folder.
function(lumarth_web_ensure_installed)
    set(wanted "")
    foreach(name package.json package-lock.json)
        if(EXISTS "${WEB_DIR}/${name}")
            file(SHA256 "${WEB_DIR}/${name}" digest)
            string(APPEND wanted "${name} ${digest}\n")
        endif()
    endforeach()
    set(marker "${WEB_DIR}/node_modules/.lumarth-installed")
    set(have "")
    if(EXISTS "${marker}")
        file(READ "${marker}" have)
    endif()
    if(have STREQUAL wanted)
        return()
    endif()
    if(EXISTS "${WEB_DIR}/package-lock.json")
        lumarth_web_run("${NPM}" ci --no-audit --no-fund --prefer-offline)
    else()
        lumarth_web_run("${NPM}" install --no-audit --no-fund --prefer-offline)
    endif()
    file(WRITE "${marker}" "${wanted}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    # npm, and the tools it starts through `#!/usr/bin/env node`, run on the node beside this npm
    # (build/node when the machine's own is too old, see scripts/node.sh), whatever PATH says.
    get_filename_component(lumarth_npm_dir "${NPM}" DIRECTORY)
    set(ENV{PATH} "${lumarth_npm_dir}:$ENV{PATH}")
    lumarth_web_lock()
    lumarth_web_ensure_installed()
    if(STEP STREQUAL "build")
        # Everything after `--` goes to the last command of the build script, `vite build`.
        lumarth_web_run("${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir)
    elseif(NOT STEP STREQUAL "install")
        message(FATAL_ERROR "assets.cmake: unknown STEP \"${STEP}\"")
    endif()
    file(TOUCH "${STAMP}")
    return()
endif()

# build/node, when scripts/deps.sh had to fetch it, comes before the machine's node and npm.
find_program(LUMARTH_NPM npm HINTS "${CMAKE_BINARY_DIR}/node/bin" REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(lumarth_web_dir "${CMAKE_SOURCE_DIR}/web")
set(lumarth_web_dist "${CMAKE_BINARY_DIR}/web-dist")
set(lumarth_web_stamps "${CMAKE_BINARY_DIR}/web-stamps")
set(lumarth_assets_cpp "${CMAKE_BINARY_DIR}/generated/assets_data.cpp")
file(MAKE_DIRECTORY "${lumarth_web_stamps}" "${CMAKE_BINARY_DIR}/generated")

# Globbed so that a lock file added later re-configures and becomes a dependency.
file(GLOB lumarth_web_manifests CONFIGURE_DEPENDS
    "${lumarth_web_dir}/package.json"
    "${lumarth_web_dir}/package-lock.json")
add_custom_command(
    OUTPUT "${lumarth_web_stamps}/install.stamp"
    COMMAND "${CMAKE_COMMAND}" -DSTEP=install "-DWEB_DIR=${lumarth_web_dir}"
            "-DNPM=${LUMARTH_NPM}" "-DSTAMP=${lumarth_web_stamps}/install.stamp"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS ${lumarth_web_manifests} "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Installing the web interface's npm packages"
    USES_TERMINAL
    VERBATIM)

# Whatever the web build reads: its sources, the public files copied as they are, and its configs.
file(GLOB_RECURSE lumarth_web_inputs CONFIGURE_DEPENDS
    "${lumarth_web_dir}/src/*"
    "${lumarth_web_dir}/public/*")
file(GLOB lumarth_web_configs CONFIGURE_DEPENDS
    "${lumarth_web_dir}/index.html"
    "${lumarth_web_dir}/package.json"
    "${lumarth_web_dir}/tsconfig*.json"
    "${lumarth_web_dir}/vite.config.*")
add_custom_command(
    OUTPUT "${lumarth_web_stamps}/build.stamp" "${lumarth_web_dist}/index.html"
    COMMAND "${CMAKE_COMMAND}" -DSTEP=build "-DWEB_DIR=${lumarth_web_dir}"
            "-DNPM=${LUMARTH_NPM}" "-DOUT_DIR=${lumarth_web_dist}"
            "-DSTAMP=${lumarth_web_stamps}/build.stamp" -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${lumarth_web_stamps}/install.stamp" ${lumarth_web_inputs} ${lumarth_web_configs}
    COMMENT "Building the web interface"
    USES_TERMINAL
    VERBATIM)

add_executable(lumarth_embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp")
target_link_libraries(lumarth_embed_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

add_custom_command(
    OUTPUT "${lumarth_assets_cpp}"
    COMMAND lumarth_embed_assets "${lumarth_web_dist}" "${lumarth_assets_cpp}"
            "${CMAKE_BINARY_DIR}/generated/asset_sizes.tsv"
    BYPRODUCTS "${CMAKE_BINARY_DIR}/generated/asset_sizes.tsv"
    DEPENDS "${lumarth_web_stamps}/build.stamp" lumarth_embed_assets
    COMMENT "Embedding the web interface"
    VERBATIM)
# The compressed files are long string literals; their length is no portability concern here.
set_source_files_properties("${lumarth_assets_cpp}" PROPERTIES
    COMPILE_OPTIONS "-Wno-overlength-strings")
list(APPEND LUMARTH_SHELL_GENERATED "${lumarth_assets_cpp}")
