# The page compiled into the executable: vesk_build_page builds ui/ into a
# directory of the build tree, and vesk_embed_assets turns a directory like
# it into one C++ file defining an asset table accessor.

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# vesk_embed_assets(OUTPUT file.cpp INPUT_DIR dir FUNCTION name [MAX_STORED bytes] DEPENDS files...)
# Adds the build rule that generates `file.cpp` defining
# `const vesk::assets::AssetTable& vesk::assets::<name>()` from `dir`. Call it
# in the directory whose target compiles `file.cpp`. With MAX_STORED the
# build fails when the table's stored (compressed, shared) bytes exceed it.
function(vesk_embed_assets)
  cmake_parse_arguments(ARG "" "OUTPUT;INPUT_DIR;FUNCTION;MAX_STORED" "DEPENDS" ${ARGN})
  get_filename_component(_dir "${ARG_OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  set(_budget)
  if(ARG_MAX_STORED)
    set(_budget --max-stored "${ARG_MAX_STORED}")
  endif()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND vesk_embed_assets "${ARG_INPUT_DIR}" "${ARG_OUTPUT}" --function "${ARG_FUNCTION}" ${_budget}
    DEPENDS vesk_embed_assets ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_INPUT_DIR}"
    VERBATIM)
  # The blobs are longer than the string literal length ISO C++ guarantees;
  # g++ and clang take them.
  set_source_files_properties("${ARG_OUTPUT}" PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()

# vesk_build_page(STAMP file OUT_DIR dir)
# Adds the build rule that type-checks the page and builds it into `dir` (in
# the build tree, so build trees never share an output and the sources stay
# clean) when its sources change, and checks the sizes of its script bundle
# and stylesheet; `file` is touched afterwards and stands for `dir`.
function(vesk_build_page)
  cmake_parse_arguments(ARG "" "STAMP;OUT_DIR" "" ${ARGN})
  find_program(VESK_NODE node REQUIRED)
  set(_ui "${PROJECT_SOURCE_DIR}/ui")
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS "${_ui}/src/*")
  file(GLOB _ui_configs CONFIGURE_DEPENDS "${_ui}/tsconfig*.json" "${_ui}/scripts/*.mjs")
  add_custom_command(
    OUTPUT "${ARG_STAMP}"
    COMMAND "${VESK_NODE}" scripts/build-page.mjs --out-dir "${ARG_OUT_DIR}"
            --cache-dir "${CMAKE_BINARY_DIR}/ui-typecheck"
    COMMAND "${CMAKE_COMMAND}" -E touch "${ARG_STAMP}"
    WORKING_DIRECTORY "${_ui}"
    DEPENDS "${_ui}/index.html" "${_ui}/package.json" "${_ui}/package-lock.json" "${_ui}/vite.config.ts"
            ${_ui_configs} ${_ui_sources}
    COMMENT "Building the page into ${ARG_OUT_DIR}"
    VERBATIM)
endfunction()
