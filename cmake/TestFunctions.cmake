# The functions by which the suites register their gtest cases with ctest:
# on the test servers, on ODBC alone, on the replicated servers, and with
# properties set once ctest knows the tests. The fixtures they name are
# defined in Tests/Support.

# gtest_discover_tests splits a semicolon-separated ENVIRONMENT into separate
# properties, so the environment is set by a script of our own that ctest
# includes after the discovered tests. Values are given the names of the
# parameterised tests' generators (NO_PRETTY_VALUES) rather than a dump of
# their parameter.
function(odbc_storage_discover_tests_with_environment target environment)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "TEST_LIST" "")
  if (NOT ARG_TEST_LIST)
    set(ARG_TEST_LIST ${target}_TESTS)
  endif()
  gtest_discover_tests(${target} NO_PRETTY_VALUES TEST_LIST ${ARG_TEST_LIST} ${ARG_UNPARSED_ARGUMENTS})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${script}
    "if (${ARG_TEST_LIST})\n"
    "  set_tests_properties(\${${ARG_TEST_LIST}} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# The environment of tests on the servers that a fixture keeps in STATE_DIR:
# their driver registrations and the settings of test-servers.sh.
function(odbc_storage_discover_tests_on_servers target state_dir)
  set(odbc_dir ${state_dir}/odbc)
  odbc_storage_discover_tests_with_environment(${target}
    "ODBCSYSINI=${odbc_dir};ODBCINI=${odbc_dir}/odbc.ini;ODBC_STORAGE_TEST_SERVERS=${state_dir}/servers.env" ${ARGN})
endfunction()

# Registers the gtest cases of TARGET to run against the test servers, each in
# a process of its own. Further arguments go to gtest_discover_tests; the
# PROPERTIES given there are added to these. A test that stops or kills a
# server (test-servers.sh kill-postgresql, ...) must also get RUN_SERIAL TRUE,
# since every other server test shares those servers.
function(odbc_storage_discover_server_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES")
  odbc_storage_discover_tests_on_servers(${target} ${CMAKE_BINARY_DIR}/test-servers ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES FIXTURES_REQUIRED TestServers LABELS servers ${ARG_PROPERTIES})
endfunction()

# The same for tests that use ODBC without a server (SQLite): the drivers
# are registered at configure time, no fixture is needed.
function(odbc_storage_discover_odbc_tests target)
  set(odbc_dir ${CMAKE_BINARY_DIR}/odbc)
  odbc_storage_discover_tests_with_environment(${target}
    "ODBCSYSINI=${odbc_dir};ODBCINI=${odbc_dir}/odbc.ini" ${ARGN})
endfunction()

# Sets one property of the discovered tests of TARGET whose names match REGEX,
# once ctest knows them. LABELS replaces the labels: name "servers" again.
function(odbc_storage_set_matching_tests_property target regex property value)
  string(MD5 key "${regex}${property}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${key}.cmake)
  file(WRITE ${script}
    "set(matching \${${target}_TESTS})\n"
    "list(FILTER matching INCLUDE REGEX [==[${regex}]==])\n"
    "if (matching)\n"
    "  set_tests_properties(\${matching} PROPERTIES ${property} [==[${value}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Registers the gtest cases of TARGET to run against the replicated servers, one
# at a time (they kill and promote servers), each in a process of its own.
function(odbc_storage_discover_replication_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES")
  odbc_storage_discover_tests_on_servers(${target} ${CMAKE_BINARY_DIR}/replication-servers ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES FIXTURES_REQUIRED ReplicationServers RESOURCE_LOCK ReplicationServers LABELS replication
    ${ARG_PROPERTIES})
endfunction()
