# cmake -DSOURCE_DIR=<checkout> -DSTAMP=<file> -P check_layers.cmake
# The folders of src/ in one order, each using only the ones beneath it: the build fails, naming
# the file and the include, for any quoted include of src/FOLDER/ that reaches a folder its line
# below does not name, and for a folder of src/ that has no line (a new folder takes its place in
# the order here and in src/README.md first). The shell's own headers are included by name alone,
# which stays inside its folder.
#
# Each line: a folder, then the folders its files may include besides its own.
set(CORVANE_LAYERS
    "base"
    "runtime base"
    "program base"
    "session base program"
    "gateway base runtime program session"
    "analytics base runtime program session gateway"
    "updater base runtime program gateway"
    "mail base runtime program session gateway analytics"
    "docs base mail"
    "kit base runtime program"
    "core base runtime program session gateway mail"
    "api base runtime program session gateway analytics updater mail docs kit core"
    "app base runtime program session gateway analytics updater mail docs kit core api"
    "shell base runtime program session gateway analytics updater mail docs kit core api app")

set(known "")
set(offences "")
foreach(layer IN LISTS CORVANE_LAYERS)
    string(REPLACE " " ";" names "${layer}")
    list(GET names 0 folder)
    list(APPEND known "${folder}")
    file(GLOB_RECURSE files "${SOURCE_DIR}/src/${folder}/*")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[^\"]*\"([^\"/]*)/.*$" "\\1" reached "${line}")
            list(FIND names "${reached}" allowed)
            if(allowed EQUAL -1)
                string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                set(beneath "${names}")
                list(REMOVE_AT beneath 0)
                list(PREPEND beneath "${folder}")
                string(REPLACE ";" ", " beneath "${beneath}")
                string(APPEND offences
                    "\n  ${shown}: #include \"${header}\" (src/${folder}/ may include only ${beneath})")
            endif()
        endforeach()
    endforeach()
endforeach()

file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/src/*")
foreach(entry ${entries})
    if(IS_DIRECTORY "${entry}")
        get_filename_component(folder "${entry}" NAME)
        list(FIND known "${folder}" listed)
        if(listed EQUAL -1)
            string(APPEND offences "\n  src/${folder}/ has no place in the order of cmake/check_layers.cmake")
        endif()
    endif()
endforeach()

if(offences)
    message(FATAL_ERROR "An include against the order of the folders of src/:${offences}")
endif()
file(TOUCH "${STAMP}")
