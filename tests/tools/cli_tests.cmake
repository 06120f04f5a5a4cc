# Command-line tests of `ulvane`, kept as data: each tests/tools/cases/*.case file lists
# commands with their expected standard output, standard error and exit status. The fixtures
# are made once per test run by independent writers (numpy, Pillow, pydicom, gdcmconv).
set(ULVANE_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH
  "Python with numpy, Pillow and pydicom for the command-line tests")
set(_cli_dir ${PROJECT_SOURCE_DIR}/tests/tools)
set(_cli_fixtures ${PROJECT_BINARY_DIR}/tests/tools/fixtures)

add_test(NAME cli.fixtures COMMAND ${ULVANE_TEST_PYTHON} ${_cli_dir}/make_fixtures.py ${_cli_fixtures})
set_tests_properties(cli.fixtures PROPERTIES FIXTURES_SETUP ulvane_cli_fixtures)

file(GLOB _cli_cases CONFIGURE_DEPENDS ${_cli_dir}/cases/*.case)
foreach(_case IN LISTS _cli_cases)
  get_filename_component(_name ${_case} NAME_WE)
  add_test(NAME cli.${_name}
    COMMAND ${ULVANE_TEST_PYTHON} ${_cli_dir}/run_case.py ${_case} $<TARGET_FILE:ulvane> ${_cli_fixtures})
  set_tests_properties(cli.${_name} PROPERTIES FIXTURES_REQUIRED ulvane_cli_fixtures TIMEOUT 600)
endforeach()
