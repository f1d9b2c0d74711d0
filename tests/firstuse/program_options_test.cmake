# The options --help and --version of a program, run in FOLDER beside a test.dat (SAMPLE):
#   cmake -DPROGRAM=... -DNAME=... -DVERSION=... [-DEMULATOR=...] -DSAMPLE=... -DFOLDER=...
# Each prints its answer and ends with 0, touching no file; the first of the two wins. Any
# other argument is ignored as before: the run is byte for byte the run without arguments.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/options)
file(COPY ${SAMPLE} DESTINATION ${FOLDER}/options)
file(WRITE ${FOLDER}/input "")
file(READ ${SAMPLE} sample HEX)

# run(<folder> <arguments>...): the program's status, output and errors in status, out, err,
# and its output's bytes in hexadecimal in out_bytes (through a file: execute_process and a
# plain read turn CR LF line ends into LF).
macro(run folder)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${folder}
    INPUT_FILE ${FOLDER}/input OUTPUT_FILE ${FOLDER}/output TIMEOUT 60
    RESULT_VARIABLE status ERROR_VARIABLE err)
  file(READ ${FOLDER}/output out)
  file(READ ${FOLDER}/output out_bytes HEX)
endmacro()

set(usage "^Usage: ${NAME} \\[--help \\| --version\\]\r?\n")
set(version "^${NAME} \\(Zorv\\) ${VERSION}\r?\n$")
set(cases "--help" "--version" "--version --help" "-x --help --version")
set(answers usage version version usage)
foreach(case answer IN ZIP_LISTS cases answers)
  separate_arguments(case UNIX_COMMAND "${case}")
  set(expected "${${answer}}")
  run(${FOLDER}/options ${case})
  if(NOT status EQUAL 0 OR NOT out MATCHES "${expected}" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${NAME} ${case}: status ${status}, output '${out}', errors '${err}'")
  endif()
  file(GLOB left RELATIVE ${FOLDER}/options ${FOLDER}/options/*)
  file(READ ${FOLDER}/options/test.dat now HEX)
  if(NOT left STREQUAL "test.dat" OR NOT now STREQUAL sample)
    message(FATAL_ERROR "${NAME} ${case} touched the folder: it holds ${left}, test.dat ${now}")
  endif()
endforeach()

foreach(way IN ITEMS plain other)
  file(MAKE_DIRECTORY ${FOLDER}/${way})
  file(COPY ${SAMPLE} DESTINATION ${FOLDER}/${way})
endforeach()
run(${FOLDER}/plain)
set(plain "${status} ${out_bytes} ${err}")
run(${FOLDER}/other -x --helpme version)
if(NOT "${status} ${out_bytes} ${err}" STREQUAL plain)
  message(FATAL_ERROR "${NAME} with other arguments: status ${status}, output '${out}', errors '${err}'")
endif()
foreach(file IN ITEMS test.dat DATA$$$$.0)
  if(EXISTS ${FOLDER}/plain/${file})
    file(READ ${FOLDER}/plain/${file} plain_bytes HEX)
    file(READ ${FOLDER}/other/${file} other_bytes HEX)
    if(NOT plain_bytes STREQUAL other_bytes)
      message(FATAL_ERROR "${NAME} with other arguments left another ${file}")
    endif()
  endif()
endforeach()
