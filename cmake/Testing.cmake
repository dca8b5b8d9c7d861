include(GoogleTest)

# One test executable per folder of test files; each test carries the given CTest label.
function(orx_add_test_dir name dir label)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main orx_cxx_settings)
    # Tests build records with designated initialisers that leave defaulted members out; GCC 12
    # warns about the omitted trailing members although their defaults apply.
    target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
    target_compile_definitions(${name} PRIVATE
        ORX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ORX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
        ORX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60)
endfunction()
