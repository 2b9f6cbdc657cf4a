# Unity builds: a target's sources are compiled a batch at a time, each batch one generated source
# that includes its members. Each of our sources parses about 150,000 lines of library headers
# (most of them libstdc++, nlohmann/json and fmt) and emits the same inline library code again;
# a batch does that once for all its members.
#
# CMake's own UNITY_BUILD names the members by absolute path, which puts the checkout's path into
# the compiled text, so a second clone (another worktree, CI's fresh checkout) never hits the
# compiler cache. Here the members are included relative to an include folder of the target (the
# compiler cache passes that folder relatively), and a batch holds files of one folder, in order,
# so adding or removing a file changes the batches of its folder only. The batched sources leave
# the target's source list (and compile_commands.json); configure with -DCORVANE_UNITY=OFF for
# an editor that needs each file's own entry, or to compile one source at a time.
#
# Members share one translation unit: names a source keeps to itself (anonymous namespace,
# `static`) must differ between the sources of a target, and a source must not leave a
# `using namespace` or a macro behind for the next one. Sources with their own compile
# definitions or options are compiled alone, as are those marked SKIP_UNITY_BUILD_INCLUSION.

option(CORVANE_UNITY "Compile the core, the shell and the tests in batches of sources" ON)
set(CORVANE_UNITY_BATCH 8 CACHE STRING "Most sources in one batch of a unity build")

# corvane_unity(<target> <root>): batches the target's .cpp files under <root>, which must be
# one of the target's include folders. A folder of F files makes ceil(F / batch) batches of
# nearly equal size; folders of fewer than half a batch join their neighbours in order.
function(corvane_unity target root)
    if(NOT CORVANE_UNITY)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(kept "")
    set(folders "")
    foreach(source ${sources})
        get_filename_component(path "${source}" ABSOLUTE)
        file(RELATIVE_PATH relative "${root}" "${path}")
        set(alone FALSE)
        if(NOT path MATCHES "\\.cpp$" OR relative MATCHES "^\\.\\./")
            set(alone TRUE)
        endif()
        foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                SKIP_UNITY_BUILD_INCLUSION GENERATED)
            get_source_file_property(value "${path}" ${property})
            if(value)
                set(alone TRUE)
            endif()
        endforeach()
        if(alone)
            list(APPEND kept "${source}")
            continue()
        endif()
        get_filename_component(folder "${relative}" DIRECTORY)
        string(MAKE_C_IDENTIFIER "f_${folder}" id)
        if(NOT DEFINED ${id})
            list(APPEND folders "${folder}")
            set(${id} "")
        endif()
        list(APPEND ${id} "${relative}")
    endforeach()

    set(batch_dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
    set(batches "")
    set(carry "")
    set(carry_name "")
    math(EXPR half "(${CORVANE_UNITY_BATCH} + 1) / 2")
    # Writes one batch (a list of members) named `name`, or keeps a lone member as it is.
    macro(write_batch name members)
        list(LENGTH ${members} batch_length)
        if(batch_length EQUAL 1)
            list(GET ${members} 0 member)
            list(APPEND kept "${root}/${member}")
        elseif(batch_length GREATER 1)
            set(content "// Generated: one unity batch of ${target}.\n")
            foreach(member ${${members}})
                string(APPEND content "#include \"${member}\"\n")
            endforeach()
            file(CONFIGURE OUTPUT "${batch_dir}/${name}.cpp" CONTENT "${content}" @ONLY)
            list(APPEND batches "${batch_dir}/${name}.cpp")
        endif()
    endmacro()
    foreach(folder ${folders})
        string(MAKE_C_IDENTIFIER "f_${folder}" id)
        string(MAKE_C_IDENTIFIER "${folder}" name)
        if(name STREQUAL "")
            set(name "top")
        endif()
        set(files ${${id}})
        list(LENGTH files count)
        if(count LESS half)
            if(carry_name STREQUAL "")
                set(carry_name "${name}")
            endif()
            list(APPEND carry ${files})
            list(LENGTH carry carried)
            if(carried GREATER_EQUAL half)
                write_batch("${carry_name}" carry)
                set(carry "")
                set(carry_name "")
            endif()
            continue()
        endif()
        math(EXPR parts "(${count} + ${CORVANE_UNITY_BATCH} - 1) / ${CORVANE_UNITY_BATCH}")
        set(index 0)
        set(part 0)
        while(part LESS parts)
            # Members [count * part / parts, count * (part + 1) / parts).
            math(EXPR first "${count} * ${part} / ${parts}")
            math(EXPR end "${count} * (${part} + 1) / ${parts}")
            math(EXPR length "${end} - ${first}")
            list(SUBLIST files ${first} ${length} members)
            write_batch("${name}_${part}" members)
            math(EXPR part "${part} + 1")
        endwhile()
    endforeach()
    write_batch("${carry_name}" carry)
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()
