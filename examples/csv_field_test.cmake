# Runs zorv_csv_field on a small CSV in FOLDER: cmake -DPROGRAM=... [-DEMULATOR=...] -DFOLDER=...
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
string(ASCII 13 cr)
string(ASCII 10 lf)
set(crlf "${cr}${lf}")
file(WRITE ${FOLDER}/stock.csv "item,count,place${crlf}bolts,120,A3${crlf}nuts,80,B1${crlf}")

execute_process(COMMAND ${EMULATOR} ${PROGRAM} stock.csv 3 2 95
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${FOLDER}/stock.csv content HEX)
file(WRITE ${FOLDER}/expected.csv "item,count,place${crlf}bolts,120,A3${crlf}nuts,95,B1${crlf}")
# Compared in hexadecimal: a plain read would hide the CRs.
file(READ ${FOLDER}/expected.csv expected HEX)
if(NOT status EQUAL 0 OR NOT content STREQUAL expected)
  message(FATAL_ERROR "set a field: status ${status}, ${out}${err}, file now:\n${content}")
endif()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} stock.csv 9 1 x
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${FOLDER}/stock.csv content HEX)
if(NOT status EQUAL 1 OR NOT err MATCHES "read stock.csv: line number out of range \\(201\\)" OR
   NOT content STREQUAL expected)
  message(FATAL_ERROR "a row past the end: status ${status}, ${err}, file now:\n${content}")
endif()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} missing.csv 1 1 x
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "open missing.csv: file not found \\(2\\)")
  message(FATAL_ERROR "a missing file: status ${status}, ${err}")
endif()
