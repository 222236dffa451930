# The installed tree:
#   lib/orvadb/orvadb, lib/orvadb/orvadb.ini   the server in its program directory (it reads
#                                             orvadb.ini beside itself); bin/orvadb links to it
#   bin/orva-cli, bin/orva-dbu                 the console and the table tool
#   lib/systemd/system/orvadb.service          the unit ("orvadb install" writes its own)
#   share/doc/orvadb/                          README, the guides, the example configuration
include(GNUInstallDirs)
set(ORVA_PROGRAM_DIR lib/orvadb)

install(TARGETS orvadb RUNTIME DESTINATION ${ORVA_PROGRAM_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${ORVA_PROGRAM_DIR}/orvadb \"\${bin}/orvadb\" SYMBOLIC)
  # The configuration is the administrator's: an existing one is never replaced.
  set(ini \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORVA_PROGRAM_DIR}/orvadb.ini\")
  if(NOT EXISTS \"\${ini}\")
    file(COPY_FILE \"${CMAKE_SOURCE_DIR}/packaging/orvadb.ini.example\" \"\${ini}\")
  endif()
")
foreach(tool orva-cli orva-dbu orva-hrb)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The unit names the program by the prefix the tree is installed under (known at install time).
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/orvadb.service.in\" unit)
  string(REPLACE \"@ORVA_PROGRAM_DIR@\" \"\${CMAKE_INSTALL_PREFIX}/${ORVA_PROGRAM_DIR}\" unit \"\${unit}\")
  string(REPLACE \"@ORVA_DOC_DIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" unit \"\${unit}\")
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  file(MAKE_DIRECTORY \"\${dir}\")
  file(WRITE \"\${dir}/orvadb.service\" \"\${unit}\")
  message(STATUS \"Installing: \${dir}/orvadb.service\")
")

file(GLOB orva_docs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${orva_docs} packaging/orvadb.ini.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
