# corvane_include_closure(<out-var> <file>...): the sources under src/ that <file>s need, found by
# following quoted includes from them: a header "x/y.h" found under src/ brings in "x/y.cpp" when
# it exists, and both are followed further. Every file read is a configure dependency, so the list
# is found again when an include changes. A function defined in a source named unlike its header
# is not found this way (the link then fails naming it) unless the header is listed below.

# Headers that declare a function defined in a source of another name: the request context record
# lives with the gateway client, while the frame of the local API, which resolves the active space,
# builds it; the mail workflows' gateway checks live apart from their pure body checks.
set(CORVANE_CLOSURE_ELSEWHERE "gateway/request_context.h=api/request_context.cpp"
    "api/mail_workflows/validation.h=api/mail_workflows/references.cpp")

function(corvane_include_closure out_var)
    set(queue ${ARGN})
    set(seen "")
    set(sources "")
    while(queue)
        list(POP_FRONT queue file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${lines})
            string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
            set(path "${PROJECT_SOURCE_DIR}/src/${header}")
            if(NOT EXISTS "${path}")
                continue()
            endif()
            list(APPEND queue "${path}")
            foreach(pair ${CORVANE_CLOSURE_ELSEWHERE})
                string(REPLACE "=" ";" pair "${pair}")
                list(GET pair 0 declared)
                list(GET pair 1 defined)
                if(header STREQUAL declared)
                    list(APPEND queue "${PROJECT_SOURCE_DIR}/src/${defined}")
                    list(APPEND sources "${PROJECT_SOURCE_DIR}/src/${defined}")
                endif()
            endforeach()
            string(REGEX REPLACE "\\.h$" ".cpp" source "${path}")
            if(NOT source STREQUAL path AND EXISTS "${source}")
                list(APPEND queue "${source}")
                list(APPEND sources "${source}")
            endif()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES sources)
    list(SORT sources)
    set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
