# Renders the report examples of the user documentation into PNG pictures:
#   cmake -DVIEW=<TessalyView> -DEXAMPLES=<folder of *.txt> -DOUT=<folder> -P render_report_examples.cmake
# Each example becomes OUT/<name>.pdf and OUT/<name>-<page>.png (90 dots per inch).
# TessalyView runs in the examples folder (where their pictures lie) on a home of its
# own under OUT, at a fixed moment in UTC and in the C locale (its decimal point), so
# that printed dates, times and numbers never change a picture. The build's
# doc_pictures target and the documentation test both render through this script,
# so the two cannot render differently.
foreach(var VIEW EXAMPLES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "render_report_examples: ${var} is not set")
  endif()
endforeach()
set(kMoment "2026-03-14 09:30:00")
find_program(FAKETIME faketime REQUIRED)
find_program(PDFTOPPM pdftoppm REQUIRED)

file(MAKE_DIRECTORY ${OUT}/home)
file(GLOB examples ${EXAMPLES}/*.txt)
list(SORT examples)
foreach(example IN LISTS examples)
  get_filename_component(name ${example} NAME_WE)
  file(GLOB old ${OUT}/${name}-*.png)
  if(old)
    file(REMOVE ${old})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C TESSALY_HOME=${OUT}/home
            ${FAKETIME} ${kMoment} ${VIEW} ${name}.txt /PDF ${OUT}/${name}.pdf
    WORKING_DIRECTORY ${EXAMPLES}
    RESULT_VARIABLE view_result
    ERROR_VARIABLE view_error)
  if(NOT view_result EQUAL 0)
    message(FATAL_ERROR "cannot render ${name}.txt: ${view_error}")
  endif()
  execute_process(
    COMMAND ${PDFTOPPM} -png -r 90 ${OUT}/${name}.pdf ${OUT}/${name}
    RESULT_VARIABLE ppm_result
    ERROR_VARIABLE ppm_error)
  if(NOT ppm_result EQUAL 0)
    message(FATAL_ERROR "cannot turn ${name}.pdf into pictures: ${ppm_error}")
  endif()
endforeach()
