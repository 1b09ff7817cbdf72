# Where `cmake --install` puts the plug-in, the program and the documentation,
# and the Debian package that CPack builds from the same rules (cpack -G DEB).
include(GNUInstallDirs)

# Not the multiarch libdir: the server is pointed at one folder, the same on every machine
set(ODBC_STORAGE_PLUGIN_INSTALL_DIR "lib/tolvane/plugins"
  CACHE STRING "Folder of the plug-in under the installation prefix, where the server loads plug-ins from")
if (IS_ABSOLUTE "${ODBC_STORAGE_PLUGIN_INSTALL_DIR}")
  message(FATAL_ERROR "ODBC_STORAGE_PLUGIN_INSTALL_DIR must be relative to the installation prefix, "
                      "not ${ODBC_STORAGE_PLUGIN_INSTALL_DIR}")
endif()
set(ODBC_STORAGE_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/odbc-storage")

install(TARGETS OdbcStorage LIBRARY DESTINATION ${ODBC_STORAGE_PLUGIN_INSTALL_DIR})
install(FILES README.md docs/Reference.md DESTINATION ${ODBC_STORAGE_DOC_INSTALL_DIR})
install(DIRECTORY Examples/ DESTINATION ${ODBC_STORAGE_DOC_INSTALL_DIR}/examples FILES_MATCHING PATTERN "*.json")

set(ODBC_STORAGE_PACKAGE_MAINTAINER "odbc-storage maintainers <odbc-storage@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odbc-storage)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "storage area of the Tolvane server in an SQL database through ODBC")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A plug-in for the Tolvane medical-imaging server that keeps every file the\n"
  "server stores in one table of a PostgreSQL, SQLite, MariaDB/MySQL or SQL Server\n"
  "database, reached through unixODBC, and odbc-storage-tool, which checks a\n"
  "configuration and moves files in and out of the database.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ODBC_STORAGE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the packages of the libraries actually linked, as dpkg-shlibdeps finds them
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One driver per product: whichever the connection string names must be there
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql, odbc-mariadb, tdsodbc")
include(CPack)
