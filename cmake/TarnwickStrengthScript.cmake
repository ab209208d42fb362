# tarnwick_add_strength_script(target)
# Bundles the zxcvbn-ts packages installed in resources/strength by scripts/setup with our
# prelude and wrapper, and compiles the result into target as ":/passwords/zxcvbn-web.js".
function(tarnwick_add_strength_script target)
    find_program(TARNWICK_NODE node REQUIRED)
    set(sources ${PROJECT_SOURCE_DIR}/resources/strength)
    # scripts/setup writes this copy of the lock file after each successful npm ci.
    set(installed ${sources}/node_modules/.installed-package-lock.json)
    if(NOT EXISTS ${installed})
        message(FATAL_ERROR "The npm packages of resources/strength are not installed: run scripts/setup")
    endif()

    set(output_dir ${CMAKE_CURRENT_BINARY_DIR}/strength)
    set(script ${output_dir}/zxcvbn-web.js)
    add_custom_command(OUTPUT ${script}
        COMMAND ${TARNWICK_NODE} ${sources}/build.mjs ${script}
        DEPENDS ${sources}/build.mjs ${sources}/entry.js ${sources}/prelude.js ${sources}/wrapper.js ${installed}
        COMMENT "Bundling the password strength script"
        VERBATIM)
    # Uncompressed: it is read once per worker, and inflating 1.7 MB would only delay the first answer.
    qt_add_resources(${target} strength_script
        PREFIX /passwords
        BASE ${output_dir}
        FILES ${script}
        OPTIONS --no-compress)
endfunction()
