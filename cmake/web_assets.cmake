# The front end embedded in the executable. The Vite build of web/ (or a prebuilt dist folder
# given with -DTANDREL_WEB_DIST=<dir>) is packed by pack_web_assets into one Brotli blob and a
# generated source, compiled as the library tandrel_web_assets; desktop/assets/web_assets.h serves it.
#
# `npm ci` runs only when web/package-lock.json (or package.json) changes, `npm run build` only
# when a front-end source changes: a build or a test run builds the front end at most once.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(TANDREL_WEB_DIST "" CACHE PATH
    "A prebuilt front end (the Vite build output) to embed; empty: build web/ with npm")

set(tandrel_web_dir "${CMAKE_SOURCE_DIR}/web")
set(tandrel_web_out "${CMAKE_BINARY_DIR}/web")
set(tandrel_assets_out "${CMAKE_BINARY_DIR}/web_assets")

if(TANDREL_WEB_DIST)
  get_filename_component(tandrel_dist_dir "${TANDREL_WEB_DIST}" ABSOLUTE)
  file(GLOB_RECURSE tandrel_dist_inputs CONFIGURE_DEPENDS "${tandrel_dist_dir}/*")
else()
  find_program(TANDREL_NPM npm REQUIRED)
  set(tandrel_dist_dir "${tandrel_web_out}/dist")
  add_custom_command(
    OUTPUT "${tandrel_web_out}/npm-ci.stamp"
    COMMAND "${CMAKE_COMMAND}" "-DNPM=${TANDREL_NPM}" "-DWEB_DIR=${tandrel_web_dir}"
            "-DSTAMP=${tandrel_web_out}/npm-ci.stamp" -P "${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake"
    DEPENDS "${tandrel_web_dir}/package-lock.json" "${tandrel_web_dir}/package.json"
            "${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake"
    WORKING_DIRECTORY "${tandrel_web_dir}"
    COMMENT "Installing the front end's packages (npm ci)"
    USES_TERMINAL)
  # The build's inputs: sources and the project files Vite reads. Tests are no input.
  file(GLOB_RECURSE tandrel_web_sources CONFIGURE_DEPENDS
       "${tandrel_web_dir}/src/*" "${tandrel_web_dir}/public/*")
  add_custom_command(
    OUTPUT "${tandrel_web_out}/dist.stamp"
    COMMAND "${TANDREL_NPM}" run --silent build -- --outDir "${tandrel_dist_dir}" --emptyOutDir
            --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${tandrel_web_out}/dist.stamp"
    DEPENDS "${tandrel_web_out}/npm-ci.stamp" ${tandrel_web_sources}
            "${tandrel_web_dir}/index.html" "${tandrel_web_dir}/vite.config.ts"
            "${tandrel_web_dir}/tsconfig.json"
    WORKING_DIRECTORY "${tandrel_web_dir}"
    COMMENT "Building the front end (vite build)"
    USES_TERMINAL)
  set(tandrel_dist_inputs "${tandrel_web_out}/dist.stamp")
endif()

add_executable(pack_web_assets tools/pack_web_assets.cpp)
target_link_libraries(pack_web_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)
target_compile_options(pack_web_assets PRIVATE ${TANDREL_WARNINGS})
set_target_properties(pack_web_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${tandrel_assets_out}")

set(tandrel_default_icon "${CMAKE_SOURCE_DIR}/resources/brand/default-icon-16.rgba")
add_custom_command(
  OUTPUT "${tandrel_assets_out}/web_assets.cpp" "${tandrel_assets_out}/web_assets.bin"
         "${tandrel_assets_out}/web_assets.manifest" "${tandrel_assets_out}/default_icon.rgba"
  COMMAND pack_web_assets "${tandrel_dist_dir}" "${tandrel_default_icon}" "${tandrel_assets_out}"
  DEPENDS pack_web_assets ${tandrel_dist_inputs} "${tandrel_default_icon}"
  COMMENT "Packing the front end into the asset table")

# A library of its own, so that packing (and the front-end build before it) waits for nothing
# but the packer and runs beside the compiles of the other libraries.
add_library(tandrel_web_assets STATIC "${tandrel_assets_out}/web_assets.cpp")
target_include_directories(tandrel_web_assets PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_options(tandrel_web_assets PRIVATE ${TANDREL_WARNINGS})
set_source_files_properties("${tandrel_assets_out}/web_assets.cpp" PROPERTIES
  OBJECT_DEPENDS "${tandrel_assets_out}/web_assets.bin;${tandrel_assets_out}/default_icon.rgba")
target_link_libraries(tandrel_desktop PUBLIC tandrel_web_assets PkgConfig::BROTLIDEC)

if(TARGET desktop_tests)
  target_link_libraries(desktop_tests PRIVATE OpenSSL::Crypto PkgConfig::BROTLIENC)
  target_compile_definitions(desktop_tests PRIVATE
    TANDREL_ASSET_MANIFEST="${tandrel_assets_out}/web_assets.manifest"
    TANDREL_WEB_DIST_DIR="${tandrel_dist_dir}")
endif()
