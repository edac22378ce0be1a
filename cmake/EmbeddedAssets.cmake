# The page compiled into the executable: `npm run build` in ui/ writes ui/dist,
# and vesk_embed_assets turns a directory like it into one C++ file defining
# an asset table accessor.

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# vesk_embed_assets(OUTPUT file.cpp INPUT_DIR dir FUNCTION name DEPENDS files...)
# Adds the build rule that generates `file.cpp` defining
# `const vesk::assets::AssetTable& vesk::assets::<name>()` from `dir`. Call it
# in the directory whose target compiles `file.cpp`.
function(vesk_embed_assets)
  cmake_parse_arguments(ARG "" "OUTPUT;INPUT_DIR;FUNCTION" "DEPENDS" ${ARGN})
  get_filename_component(_dir "${ARG_OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND vesk_embed_assets "${ARG_INPUT_DIR}" "${ARG_OUTPUT}" --function "${ARG_FUNCTION}"
    DEPENDS vesk_embed_assets ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_INPUT_DIR}"
    VERBATIM)
  # The blobs are longer than the string literal length ISO C++ guarantees;
  # g++ and clang take them.
  set_source_files_properties("${ARG_OUTPUT}" PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()

# vesk_build_page(STAMP file)
# Adds the build rule that runs `npm run build` in ui/ when the page's sources
# change; `file` is touched afterwards and stands for ui/dist.
function(vesk_build_page)
  cmake_parse_arguments(ARG "" "STAMP" "" ${ARGN})
  find_program(VESK_NPM npm REQUIRED)
  set(_ui "${PROJECT_SOURCE_DIR}/ui")
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS "${_ui}/src/*")
  add_custom_command(
    OUTPUT "${ARG_STAMP}"
    COMMAND "${VESK_NPM}" run build
    COMMAND "${CMAKE_COMMAND}" -E touch "${ARG_STAMP}"
    WORKING_DIRECTORY "${_ui}"
    DEPENDS "${_ui}/index.html" "${_ui}/package.json" "${_ui}/vite.config.ts" ${_ui_sources}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
endfunction()
