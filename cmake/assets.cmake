# Embedded page and works-kit assets (corvane_assets).
#
# npm builds the page (web/) and the works kit (kit/) into this build tree whenever their sources,
# configuration or lock files change; embed_assets then gzips the output into a generated source
# compiled into corvane_assets, so the program serves them without any files beside it.

find_program(CORVANE_NPM npm)
find_program(CORVANE_NODE node)
if(NOT CORVANE_NPM)
    message(FATAL_ERROR "npm was not found; run scripts/setup to install Node.js and the page's packages")
endif()
foreach(dir web kit)
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${dir}/node_modules")
        message(FATAL_ERROR "${dir}/node_modules is missing; run scripts/setup to install the npm packages")
    endif()
endforeach()

# The page: one HTML page, one script, one style sheet, one icon, under fixed names.
set(CORVANE_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(CORVANE_WEB_DIST "${CMAKE_BINARY_DIR}/web-dist")
file(GLOB_RECURSE CORVANE_WEB_INPUTS CONFIGURE_DEPENDS
    "${CORVANE_WEB_DIR}/src/*" "${CORVANE_WEB_DIR}/public/*")
# The list of public mailbox domains that the page, the kit and the back end share.
set(CORVANE_PUBLIC_DOMAINS "${PROJECT_SOURCE_DIR}/data/public_mail_domains.json")
# The page presents the bills and trips works with the kit's own shared rules and catalogue.
file(GLOB_RECURSE CORVANE_WEB_KIT_INPUTS CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/kit/src/apps/bills/shared/*" "${PROJECT_SOURCE_DIR}/kit/src/apps/trips/shared/*")
list(APPEND CORVANE_WEB_INPUTS ${CORVANE_WEB_KIT_INPUTS})
foreach(file apps/catalog.ts apps/define.ts i18n/index.ts lib/localized-error.ts lib/works/claim-rules.ts
        lib/works/model.ts lib/works/view-rules.ts)
    list(APPEND CORVANE_WEB_INPUTS "${PROJECT_SOURCE_DIR}/kit/src/${file}")
endforeach()
list(APPEND CORVANE_WEB_INPUTS "${CORVANE_PUBLIC_DOMAINS}"
    "${CORVANE_WEB_DIR}/index.html" "${CORVANE_WEB_DIR}/vite.config.ts"
    "${CORVANE_WEB_DIR}/tsconfig.json" "${CORVANE_WEB_DIR}/package.json"
    "${CORVANE_WEB_DIR}/package-lock.json")
set(CORVANE_WEB_OUTPUTS
    "${CORVANE_WEB_DIST}/index.html" "${CORVANE_WEB_DIST}/assets/index.js"
    "${CORVANE_WEB_DIST}/assets/index.css" "${CORVANE_WEB_DIST}/favicon.svg")
add_custom_command(
    OUTPUT ${CORVANE_WEB_OUTPUTS}
    COMMAND "${CORVANE_NPM}" run --silent build -- --outDir "${CORVANE_WEB_DIST}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${CORVANE_WEB_DIR}"
    DEPENDS ${CORVANE_WEB_INPUTS}
    COMMENT "Building the page (web/)"
    VERBATIM)

# The works kit: one classic script. Beside it, the tests' bundle (same prelude, an entry that
# also exposes the modules the C++ tests call), built with the test no-reply notice address.
set(CORVANE_KIT_DIR "${PROJECT_SOURCE_DIR}/kit")
set(CORVANE_KIT_SCRIPT "${CMAKE_BINARY_DIR}/kit-dist/kit.js")
set(CORVANE_KIT_TEST_SCRIPT "${CMAKE_BINARY_DIR}/kit-dist/kit-test.js")
file(GLOB_RECURSE CORVANE_KIT_INPUTS CONFIGURE_DEPENDS "${CORVANE_KIT_DIR}/src/*"
    "${CORVANE_KIT_DIR}/prelude/*" "${CORVANE_KIT_DIR}/shims/*")
list(APPEND CORVANE_KIT_INPUTS "${CORVANE_PUBLIC_DOMAINS}"
    "${CORVANE_KIT_DIR}/build.mjs" "${CORVANE_KIT_DIR}/tsconfig.json"
    "${CORVANE_KIT_DIR}/test/flow-entry.ts"
    "${CORVANE_KIT_DIR}/package.json" "${CORVANE_KIT_DIR}/package-lock.json")
add_custom_command(
    OUTPUT "${CORVANE_KIT_SCRIPT}" "${CORVANE_KIT_TEST_SCRIPT}"
    COMMAND "${CORVANE_NPM}" run --silent build -- "${CORVANE_KIT_SCRIPT}"
    COMMAND "${CMAKE_COMMAND}" -E env CORVANE_PLATFORM_NO_REPLY_ADDRESS=notice@platform.test
        "${CORVANE_NODE}" build.mjs "${CORVANE_KIT_TEST_SCRIPT}" --entry test/flow-entry.ts
    WORKING_DIRECTORY "${CORVANE_KIT_DIR}"
    DEPENDS ${CORVANE_KIT_INPUTS}
    COMMENT "Building the works kit (kit/)"
    VERBATIM)

# Host tool that compresses the files and writes them out as C++ arrays.
add_executable(corvane_embed_assets "${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp")
target_compile_options(corvane_embed_assets PRIVATE ${CORVANE_WARNINGS})
target_link_libraries(corvane_embed_assets PRIVATE ZLIB::ZLIB)

set(CORVANE_EMBEDDED_SOURCE "${CMAKE_BINARY_DIR}/generated/embedded_files.cpp")
add_custom_command(
    OUTPUT "${CORVANE_EMBEDDED_SOURCE}"
    COMMAND corvane_embed_assets "${CORVANE_EMBEDDED_SOURCE}" "${CORVANE_WEB_DIST}" "${CORVANE_KIT_SCRIPT}"
        "kit/bills/banks.ts=${CORVANE_KIT_DIR}/src/apps/bills/shared/banks.ts"
        "kit/trips/carriers.ts=${CORVANE_KIT_DIR}/src/apps/trips/shared/carriers.ts"
        "data/public_mail_domains.json=${CORVANE_PUBLIC_DOMAINS}"
    DEPENDS corvane_embed_assets ${CORVANE_WEB_OUTPUTS} "${CORVANE_KIT_SCRIPT}"
        "${CORVANE_KIT_DIR}/src/apps/bills/shared/banks.ts"
        "${CORVANE_KIT_DIR}/src/apps/trips/shared/carriers.ts" "${CORVANE_PUBLIC_DOMAINS}"
    COMMENT "Embedding the page and the works kit"
    VERBATIM)

add_library(corvane_assets STATIC "${CORVANE_EMBEDDED_SOURCE}" "${CMAKE_CURRENT_LIST_DIR}/assets.cpp")
target_include_directories(corvane_assets PUBLIC "${PROJECT_SOURCE_DIR}/src"
    PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(corvane_assets PRIVATE ${CORVANE_WARNINGS})
target_link_libraries(corvane_assets PRIVATE ZLIB::ZLIB fmt::fmt tl::expected)
