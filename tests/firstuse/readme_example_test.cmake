# Runs the README's first example in FOLDER, as a user who copies it would:
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DWITH_LIST=ON|OFF -DFOLDER=... -P readme_example_test.cmake
# Without list.txt it says what failed and ends with the code, never silently with 0; with a
# list it sets line 1 and line 49,000 and shows every line in lower case, then the empty text
# of the read that finds the end.
string(ASCII 13 cr)
set(crlf "${cr}\n")
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})

execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT out MATCHES "^Runtime error [0-9]+ at " OR NOT err MATCHES ": open list\\.txt: ")
  message(FATAL_ERROR "without list.txt: status ${status}, output '${out}', errors '${err}'")
endif()

if(NOT WITH_LIST)
  return()
endif()

# The output through a file, and files read in hexadecimal: execute_process and a plain read
# would turn CR LF line ends into LF.
file(WRITE ${FOLDER}/list.txt "Apples${crlf}Bread${crlf}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} WORKING_DIRECTORY ${FOLDER}
  RESULT_VARIABLE status OUTPUT_FILE ${FOLDER}/../readme-example-output ERROR_VARIABLE err)
file(READ ${FOLDER}/../readme-example-output out HEX)
string(REPEAT "${crlf}" 48997 gap)
string(HEX "butter${crlf}bread${crlf}${gap}milk${crlf}${crlf}" expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  string(SUBSTRING "${out}" 0 80 start)
  message(FATAL_ERROR "with list.txt: status ${status}, errors '${err}', output starting ${start}")
endif()
file(READ ${FOLDER}/list.txt content HEX)
string(HEX "BUTTER${crlf}Bread${crlf}${gap}MILK${crlf}" expected)
if(NOT content STREQUAL expected)
  message(FATAL_ERROR "with list.txt: the file is not the two lines set and the gap between")
endif()
