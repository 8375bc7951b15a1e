# Lays out the ready-to-run program folder build/tessaly/ next to the executables:
# the default configuration, translation files, the document root and the empty
# folders the programs expect (xml/ for projects, Logs/, cobol/, httpdoc/js/, and
# httpdoc/reports/, the RepDir of the shipped tessaly.dat).
set(TESSALY_HOME_TEMPLATE ${CMAKE_SOURCE_DIR}/src/apps/home)
set(TESSALY_HOME_FOLDERS xml Logs cobol httpdoc/js httpdoc/reports)
set(folder_paths)
foreach(folder ${TESSALY_HOME_FOLDERS})
  list(APPEND folder_paths ${TESSALY_PROGRAM_DIR}/${folder})
  install(DIRECTORY DESTINATION ${folder})
endforeach()
add_custom_target(program_folder ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TESSALY_HOME_TEMPLATE} ${TESSALY_PROGRAM_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${folder_paths}
  COMMENT "Laying out the program folder ${TESSALY_PROGRAM_DIR}"
  VERBATIM)
install(DIRECTORY ${TESSALY_HOME_TEMPLATE}/ DESTINATION .)
