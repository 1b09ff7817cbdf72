# Writes the man page of odbc-storage-tool from the program's own help, so
# that the two never differ: cmake -DTOOL=... -DOUTPUT=....1 -P ManPage.cmake

function(run_help output)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if (NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} failed: ${result}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# Verbatim in no-fill mode; only what troff would take as its own is escaped
function(to_troff output text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  string(REPLACE "-" "\\-" text "${text}")
  set(${output} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

run_help(version --version)
string(STRIP "${version}" version)
run_help(help --help)
to_troff(description "${help}")

string(CONCAT page ".TH ODBC-STORAGE-TOOL 1 \"\" \"${version}\" \"User Commands\"\n"
         ".SH NAME\n"
         "odbc-storage-tool \\- check the ODBC storage area of the Tolvane server and move files in and out of it\n"
         ".SH SYNOPSIS\n"
         ".B odbc-storage-tool\n"
         ".I COMMAND ARGUMENTS\n"
         ".SH DESCRIPTION\n"
         "${description}"
         ".SH COMMANDS\n")

# Each command as its --help describes it, in the order of the program's list
string(REGEX MATCHALL "\n  [a-z]+ CONFIG" commands "${help}")
foreach (line IN LISTS commands)
  string(REGEX REPLACE "\n  ([a-z]+) CONFIG" "\\1" command "${line}")
  run_help(usage ${command} --help)
  to_troff(usage "${usage}")
  string(APPEND page ".SS ${command}\n${usage}")
endforeach()

string(APPEND page ".SH SEE ALSO\n/usr/share/doc/odbc-storage/Reference.md.gz\n")
file(WRITE ${OUTPUT} "${page}")
