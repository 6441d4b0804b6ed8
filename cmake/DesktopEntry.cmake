# tolvan_desktop_exec(<var> <program>): the Exec value that starts <program>
# whatever its path holds. The path is quoted as the desktop entry format asks
# for arguments, and then escaped once more as the format's strings are.
function(tolvan_desktop_exec var program)
  set(arg "${program}")
  # Inside quotes: ", `, $ and \ take a backslash.
  string(REPLACE "\\" "\\\\" arg "${arg}")
  string(REPLACE "\"" "\\\"" arg "${arg}")
  string(REPLACE "`" "\\`" arg "${arg}")
  string(REPLACE "$" "\\$" arg "${arg}")
  # Field codes start with %.
  string(REPLACE "%" "%%" arg "${arg}")
  # The value is a string: its backslashes are doubled.
  string(REPLACE "\\" "\\\\" arg "${arg}")
  set(${var} "\"${arg}\"" PARENT_SCOPE)
endfunction()
