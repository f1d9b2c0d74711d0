# zorv_set_warnings(<target>): the project's warning set, errors when ZORV_WARNINGS_AS_ERRORS.
function(zorv_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<BOOL:${ZORV_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
