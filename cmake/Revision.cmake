# Writes OUTPUT with the git revision of SOURCE_DIR ("" outside a checkout, "-modified" after it
# when the tree has changes), and leaves the file alone when the text is the same, so that only
# a new revision rebuilds what includes it. Run at every build by the target orx_revision.
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        set(revision "")
    endif()
    if(revision)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff-index --quiet HEAD --
                        RESULT_VARIABLE changed ERROR_QUIET)
        if(NOT changed EQUAL 0)
            string(APPEND revision "-modified")
        endif()
    endif()
endif()
set(text "// Generated at build time by cmake/Revision.cmake.\n#define ORX_GIT_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
