# doc_pictures: the pictures of the report examples of docs/reports.md, rendered by
# the built TessalyView into build/doc-pictures (scripts/render-doc-pictures copies
# them to docs/reports/img; the documentation test compares the two).
add_custom_target(doc_pictures
  COMMAND ${CMAKE_COMMAND} -DVIEW=$<TARGET_FILE:TessalyView> -DEXAMPLES=${CMAKE_SOURCE_DIR}/docs/reports/examples
          -DOUT=${CMAKE_BINARY_DIR}/doc-pictures -P ${CMAKE_SOURCE_DIR}/cmake/render_report_examples.cmake
  DEPENDS TessalyView
  COMMENT "Rendering the report examples of docs/reports.md"
  VERBATIM)
