# cmake -DSOURCE_DIR=<checkout> -DSTAMP=<file> -P check_base_includes.cmake
# Fails when a file under src/base/ includes one of the project's headers outside src/base/: the
# helpers there are what every other folder builds on, so they may use nothing above them.
file(GLOB_RECURSE base_files "${SOURCE_DIR}/src/base/*")
set(offences "")
foreach(file ${base_files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        if(NOT header MATCHES "^base/")
            file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
            string(APPEND offences "\n  ${shown}: #include \"${header}\"")
        endif()
    endforeach()
endforeach()
if(offences)
    message(FATAL_ERROR "src/base/ may include only src/base/ headers:${offences}")
endif()
file(TOUCH "${STAMP}")
