# The functions by which the suites register their gtest cases with ctest.
# Every test is named after its suite's folder (Tests/Odbc: "Odbc.") and gets
# the label of what it needs from the function that registers it:
#   unit        nothing but the build (at most a SQLite file): the whole set in seconds
#               (odbc_storage_discover_unit_tests, odbc_storage_discover_odbc_tests)
#   servers     the test servers, started once per ctest run by the TestServers fixture
#               (odbc_storage_discover_server_tests)
#   replication the replicated servers of the ReplicationServers fixture
#               (odbc_storage_discover_replication_tests)
#   topology    a cluster that fails over, behind a proxy: the FailoverServers fixture
#               (odbc_storage_discover_failover_tests); a server with shards on two
#               others: the ShardServers fixture (odbc_storage_discover_shard_tests); given by hand beside servers
#               (the poolers) and replication (the proxy before the Galera cluster)
#   network     servers of their own, which the tests cut off or stop: the NetworkServers
#               fixture (odbc_storage_discover_tests with LABELS network)
# Further labels say more: slow, faults and benchmark beside one of those;
# valgrind (with slow) and package stand without one. The fixtures are
# defined in Tests/Support.

# Registers the gtest cases of TARGET under the prefix of the current folder,
# with LABELS and, if given, ENVIRONMENT (a semicolon-separated list) set once
# ctest knows them: gtest_discover_tests would split either into separate
# properties. Values are given the names of the parameterised tests'
# generators (NO_PRETTY_VALUES) rather than a dump of their parameter. Further
# arguments, PROPERTIES among them, go to gtest_discover_tests.
function(odbc_storage_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_LIST;ENVIRONMENT" "LABELS;PROPERTIES")
  if (NOT ARG_TEST_LIST)
    set(ARG_TEST_LIST ${target}_TESTS)
  endif()
  get_filename_component(suite ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if (ARG_PROPERTIES)
    list(PREPEND ARG_PROPERTIES PROPERTIES)
  endif()
  gtest_discover_tests(${target} NO_PRETTY_VALUES TEST_PREFIX "${suite}." TEST_LIST ${ARG_TEST_LIST}
    ${ARG_UNPARSED_ARGUMENTS} ${ARG_PROPERTIES})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${script}
    "if (${ARG_TEST_LIST})\n"
    "  set_tests_properties(\${${ARG_TEST_LIST}} PROPERTIES LABELS [==[${ARG_LABELS}]==])\n")
  if (ARG_ENVIRONMENT)
    file(APPEND ${script}
      "  set_tests_properties(\${${ARG_TEST_LIST}} PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
  endif()
  file(APPEND ${script} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Tests that need nothing but the build: label unit.
function(odbc_storage_discover_unit_tests target)
  odbc_storage_discover_tests(${target} LABELS unit ${ARGN})
endfunction()

# Tests that use ODBC without a server (SQLite): the drivers are registered at
# configure time, no fixture is needed. Label unit.
function(odbc_storage_discover_odbc_tests target)
  set(odbc_dir ${CMAKE_BINARY_DIR}/odbc)
  odbc_storage_discover_tests(${target} LABELS unit ENVIRONMENT "ODBCSYSINI=${odbc_dir};ODBCINI=${odbc_dir}/odbc.ini"
    ${ARGN})
endfunction()

# The environment of tests on the servers that a fixture keeps in STATE_DIR:
# their driver registrations and the settings of test-servers.sh.
function(odbc_storage_servers_environment variable state_dir)
  set(odbc_dir ${state_dir}/odbc)
  set(${variable} "ODBCSYSINI=${odbc_dir};ODBCINI=${odbc_dir}/odbc.ini;ODBC_STORAGE_TEST_SERVERS=${state_dir}/servers.env"
    PARENT_SCOPE)
endfunction()

# Registers the gtest cases of TARGET to run against the test servers, each in
# a process of its own, labelled servers and any further LABELS (slow, faults).
# Further arguments go to gtest_discover_tests; the PROPERTIES given there are
# added to these. A test that stops or kills a server (test-servers.sh
# kill-postgresql, ...) must also get RUN_SERIAL TRUE, since every other server
# test shares those servers.
function(odbc_storage_discover_server_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES;LABELS")
  odbc_storage_servers_environment(environment ${CMAKE_BINARY_DIR}/test-servers)
  odbc_storage_discover_tests(${target} LABELS servers ${ARG_LABELS} ENVIRONMENT "${environment}"
    ${ARG_UNPARSED_ARGUMENTS} PROPERTIES FIXTURES_REQUIRED TestServers ${ARG_PROPERTIES})
endfunction()

# Registers the gtest cases of TARGET to run against the replicated servers, one
# at a time (they kill and promote servers), each in a process of its own,
# labelled replication and any further LABELS (topology).
function(odbc_storage_discover_replication_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES;LABELS")
  odbc_storage_servers_environment(environment ${CMAKE_BINARY_DIR}/replication-servers)
  odbc_storage_discover_tests(${target} LABELS replication ${ARG_LABELS} ENVIRONMENT "${environment}" ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES FIXTURES_REQUIRED ReplicationServers RESOURCE_LOCK ReplicationServers ${ARG_PROPERTIES})
endfunction()

# Registers the gtest cases of TARGET to run against the Patroni cluster behind
# HAProxy, one at a time (they kill and switch over its primary), each in a
# process of its own. Label topology.
function(odbc_storage_discover_failover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES")
  odbc_storage_servers_environment(environment ${CMAKE_BINARY_DIR}/failover-servers)
  odbc_storage_discover_tests(${target} LABELS topology ENVIRONMENT "${environment}" ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES FIXTURES_REQUIRED FailoverServers RESOURCE_LOCK FailoverServers ${ARG_PROPERTIES})
endfunction()

# Registers the gtest cases of TARGET to run against the PostgreSQL server and
# its two shards, one at a time (they stop a shard), each in a process of its
# own. Label topology.
function(odbc_storage_discover_shard_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES")
  odbc_storage_servers_environment(environment ${CMAKE_BINARY_DIR}/shard-servers)
  odbc_storage_discover_tests(${target} LABELS topology ENVIRONMENT "${environment}" ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES FIXTURES_REQUIRED ShardServers RESOURCE_LOCK ShardServers ${ARG_PROPERTIES})
endfunction()

# Sets one property of the discovered tests of TARGET whose names match REGEX,
# once ctest knows them (after the registration's own). LABELS replaces the
# labels: name "servers" again.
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
