# One interface target carries the language level, warnings and sanitizer flags; every target
# links it.
add_library(orx_cxx_settings INTERFACE)
target_compile_features(orx_cxx_settings INTERFACE cxx_std_20)
target_compile_options(orx_cxx_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(ORX_WERROR)
    target_compile_options(orx_cxx_settings INTERFACE -Werror)
endif()
# Log statements below the run-time level are filtered at run time, never compiled out.
target_compile_definitions(orx_cxx_settings INTERFACE SPDLOG_ACTIVE_LEVEL=SPDLOG_LEVEL_TRACE)

if(ORX_SANITIZE STREQUAL "asan")
    target_compile_options(orx_cxx_settings INTERFACE -fsanitize=address,undefined
                                                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(orx_cxx_settings INTERFACE -fsanitize=address,undefined)
elseif(ORX_SANITIZE STREQUAL "tsan")
    target_compile_options(orx_cxx_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(orx_cxx_settings INTERFACE -fsanitize=thread)
elseif(NOT ORX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORX_SANITIZE must be empty, asan or tsan")
endif()

# Collect the sources of one or more folders: each folder's own .cpp files plus those of its
# platform subfolder (windows/ on Windows, posix/ elsewhere), which CMake picks here so that no
# logic file needs an #ifdef.
function(orx_collect_sources out)
    set(all)
    foreach(dir ${ARGN})
        file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
        if(WIN32)
            file(GLOB plat CONFIGURE_DEPENDS ${dir}/windows/*.cpp)
        else()
            file(GLOB plat CONFIGURE_DEPENDS ${dir}/posix/*.cpp)
        endif()
        list(APPEND all ${srcs} ${plat})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()
