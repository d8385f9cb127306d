# The core's file names keep letters and digits of every script, which takes the Unicode
# character database; ICU is already on every system that has WebKitGTK.
pkg_check_modules(LUMARTH_FILES_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(lumarth_core PUBLIC PkgConfig::LUMARTH_FILES_ICU)
