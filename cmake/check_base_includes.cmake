# cmake -DSOURCE_DIR=<checkout> -DSTAMP=<file> -P check_base_includes.cmake
# Fails when a folder includes headers of the layers above it:
# - src/base/ may include only src/base/: the helpers there are what every other folder builds on;
# - src/mail/ may include nothing of src/api/ or src/shell/: the mail layer sits below the local
#   API, whose services reach the mail loops as hooks that src/app/ puts together.
# check_folder(FOLDER ALLOWED FORBIDDEN): each include of a file under src/FOLDER/ must match the
# regular expression ALLOWED (when not empty) and must not match FORBIDDEN (when not empty).
macro(check_folder folder allowed forbidden)
    set(offences "")
    file(GLOB_RECURSE files "${SOURCE_DIR}/src/${folder}/*")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
            if((NOT "${allowed}" STREQUAL "" AND NOT header MATCHES "${allowed}") OR
               (NOT "${forbidden}" STREQUAL "" AND header MATCHES "${forbidden}"))
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                string(APPEND offences "\n  ${shown}: #include \"${header}\"")
            endif()
        endforeach()
    endforeach()
endmacro()

check_folder(base "^base/" "")
if(offences)
    message(FATAL_ERROR "src/base/ may include only src/base/ headers:${offences}")
endif()
check_folder(mail "" "^(api|shell)/")
if(offences)
    message(FATAL_ERROR "src/mail/ may include nothing of src/api/ or src/shell/:${offences}")
endif()
file(TOUCH "${STAMP}")
