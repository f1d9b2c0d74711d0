# Runs the README's first example, the handle's, in FOLDER, as a user who copies it would:
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DFOLDER=... -P readme_handle_example_test.cmake
# Without stock.csv it names the operation and the file on standard error and ends with 1; with
# an LF file holding a BOM it shows the header without it, sets line 3 and shows every line,
# and the file keeps its BOM and its LF line ends.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})

execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "open" OR NOT err MATCHES "stock\\.csv")
  message(FATAL_ERROR "without stock.csv: status ${status}, output '${out}', errors '${err}'")
endif()

string(ASCII 239 187 191 bom)
file(WRITE ${FOLDER}/stock.csv "${bom}item,count,bin\napples,40,A2\nnuts,80,B1\n")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} WORKING_DIRECTORY ${FOLDER}
  RESULT_VARIABLE status OUTPUT_FILE ${FOLDER}/../readme-handle-example-output
  ERROR_VARIABLE err)
file(READ ${FOLDER}/../readme-handle-example-output out HEX)
string(HEX "item,count,bin\nitem,count,bin\napples,40,A2\nnuts,95,B1\n" expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "with stock.csv: status ${status}, errors '${err}', output ${out}")
endif()
file(READ ${FOLDER}/stock.csv content HEX)
string(HEX "${bom}item,count,bin\napples,40,A2\nnuts,95,B1\n" expected)
if(NOT content STREQUAL expected)
  message(FATAL_ERROR "with stock.csv: the file is not its old lines with line 3 set")
endif()
