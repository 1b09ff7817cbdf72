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

set(PACKAGE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package)
set(GENERATED_DOCS ${CMAKE_BINARY_DIR}/installed-docs)

# Whoever publishes the package names themselves here; the changelog names the same
set(ODBC_STORAGE_PACKAGE_MAINTAINER "odbc-storage maintainers <odbc-storage@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
configure_file(cmake/package/changelog.in ${GENERATED_DOCS}/changelog @ONLY)

set(ODBC_STORAGE_MAN_INSTALL_DIR "${CMAKE_INSTALL_MANDIR}/man1")

# An installed program carries no debugging information (7 MB of it in the plug-in);
# -DODBC_STORAGE_INSTALL_STRIP=OFF keeps it
option(ODBC_STORAGE_INSTALL_STRIP "Strip the plug-in and the program when installing them" ON)
function(odbc_storage_install_stripped target destination)
  install(TARGETS ${target} DESTINATION ${destination})
  if (ODBC_STORAGE_INSTALL_STRIP AND CMAKE_STRIP)
    install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded
                                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                                  COMMAND_ERROR_IS_FATAL ANY)")
  endif()
endfunction()

odbc_storage_install_stripped(OdbcStorage ${ODBC_STORAGE_PLUGIN_INSTALL_DIR})

# The man page from its template and the program's help, and the documents compressed as Debian has them
add_custom_command(OUTPUT ${GENERATED_DOCS}/odbc-storage-tool.1.gz ${GENERATED_DOCS}/Reference.md.gz
                          ${GENERATED_DOCS}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GENERATED_DOCS}
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPage.py $<TARGET_FILE:odbc-storage-tool>
          ${PACKAGE_FILES}/odbc-storage-tool.1.in ${GENERATED_DOCS}/odbc-storage-tool.1
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/Reference.md ${GENERATED_DOCS}/Reference.md
  COMMAND ${CMAKE_COMMAND} -E copy ${GENERATED_DOCS}/changelog ${GENERATED_DOCS}/changelog.Debian
  COMMAND gzip -9nf ${GENERATED_DOCS}/odbc-storage-tool.1 ${GENERATED_DOCS}/Reference.md ${GENERATED_DOCS}/changelog.Debian
  DEPENDS odbc-storage-tool ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManPage.py ${PACKAGE_FILES}/odbc-storage-tool.1.in
          ${CMAKE_CURRENT_SOURCE_DIR}/docs/Reference.md ${GENERATED_DOCS}/changelog
  COMMENT "Writing the man page and compressing the installed documents"
  VERBATIM)
add_custom_target(InstalledDocuments ALL
  DEPENDS ${GENERATED_DOCS}/odbc-storage-tool.1.gz ${GENERATED_DOCS}/Reference.md.gz ${GENERATED_DOCS}/changelog.Debian.gz)

install(FILES ${GENERATED_DOCS}/odbc-storage-tool.1.gz DESTINATION ${ODBC_STORAGE_MAN_INSTALL_DIR})
# The installed README speaks of the installed files, not of the source tree
install(FILES ${PACKAGE_FILES}/README.md ${PACKAGE_FILES}/copyright ${GENERATED_DOCS}/Reference.md.gz
              ${GENERATED_DOCS}/changelog.Debian.gz
  DESTINATION ${ODBC_STORAGE_DOC_INSTALL_DIR})
install(FILES ${PACKAGE_FILES}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME odbc-storage)
install(DIRECTORY Examples/ DESTINATION ${ODBC_STORAGE_DOC_INSTALL_DIR}/examples FILES_MATCHING PATTERN "*.json"
  PATTERN "*.ini" PATTERN "*.cfg" PATTERN "*.yml" PATTERN "*.sql")


set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odbc-storage)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "storage area of the Tolvane server in an SQL database through ODBC")
# One string, since a list of several would be joined with ";"; CPack puts the summary above it
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A plug-in for the Tolvane medical-imaging server that keeps every file the
server stores in one table of a PostgreSQL, SQLite, MariaDB/MySQL or SQL
Server database, reached through unixODBC, and odbc-storage-tool, which
checks a configuration and lists, moves in and moves out the stored files.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ODBC_STORAGE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the packages of the libraries actually linked, as dpkg-shlibdeps finds them
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One driver per product: whichever the connection string names must be there
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql, odbc-mariadb, tdsodbc")
include(CPack)
