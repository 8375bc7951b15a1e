# Lays out the ready-to-run program folder build/tessaly/ next to the executables:
# the default configuration, translation files, the document root with its scripts.
set(TESSALY_HOME_TEMPLATE ${CMAKE_SOURCE_DIR}/src/apps/home)
add_custom_target(program_folder ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TESSALY_HOME_TEMPLATE} ${TESSALY_PROGRAM_DIR}
  COMMENT "Laying out the program folder ${TESSALY_PROGRAM_DIR}"
  VERBATIM)
install(DIRECTORY ${TESSALY_HOME_TEMPLATE}/ DESTINATION .)
