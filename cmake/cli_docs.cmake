# Writes a command-line program's manual page (pelmar-cli's, trelvi's) or
# pelmar-cli's bash completion from the program's own --help and --version,
# so neither can drift from the command table.
# cmake -DPROGRAM=<pelmar-cli> -DKIND=man|completion -DOUTPUT=<file> -P cli_docs.cmake
# A page for another program names it: -DPAGE_NAME=trelvi -DPAGE_SUMMARY=...
# -DPAGE_SEE_ALSO=... (troff text); pelmar-cli's page is the default.
#
# The help text's shape: "Usage: ..." first; unindented lines ending in ":"
# open a section ("Options ...:", "Commands:", "Exit status:") or a command's
# details ("download FILE options ...:"); indented lines "  TERM  TEXT" (two
# spaces or more between) are entries, other indented lines continue the text.
# A command's options are those its entry's TERM names ("preview FILE [--json]")
# and those of its details (the heading and the "  --name VALUE  TEXT" entries).

cmake_policy(VERSION 3.25)

foreach(var PROGRAM KIND OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cli_docs.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE help_status)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} --version
  OUTPUT_VARIABLE version_line RESULT_VARIABLE version_status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT help_status EQUAL 0 OR NOT version_status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help / --version failed")
endif()
string(REGEX REPLACE "^[^ ]+ " "" version "${version_line}")

# One list element per line (semicolons in the text kept apart from list separators).
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# Text for troff: backslashes, dashes, and dots or quotes at a line's start.
function(troff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(KIND STREQUAL "man")
  set(pelmar_cli_page TRUE)
  if(DEFINED PAGE_NAME AND NOT PAGE_NAME STREQUAL "pelmar-cli")
    set(pelmar_cli_page FALSE)
  else()
    set(PAGE_NAME pelmar-cli)
    set(PAGE_SUMMARY "send keyboard, mouse, LCD and script commands to the pelmar box")
  endif()
  string(TIMESTAMP month "%B %Y" UTC)
  string(TOUPPER "${PAGE_NAME}" page_title)
  troff_escape("${PAGE_NAME}" page_name)
  troff_escape("${PAGE_SUMMARY}" page_summary)
  set(man ".TH ${page_title} 1 \"${month}\" \"pelmar ${version}\" \"User Commands\"\n")
  string(APPEND man ".SH NAME\n${page_name} \\- ${page_summary}\n")
  set(section "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: (.*)$")
      troff_escape("${CMAKE_MATCH_1}" synopsis)
      string(APPEND man ".SH SYNOPSIS\n${synopsis}\n.SH DESCRIPTION\n")
      set(section "description")
    elseif(line STREQUAL "")
      string(APPEND man ".PP\n")
    elseif(line MATCHES "^(Options|Commands|Exit status|Environment)[^:]*:$")
      string(TOUPPER "${CMAKE_MATCH_1}" heading)
      string(APPEND man ".SH ${heading}\n")
      if(line MATCHES "\\((.*)\\)")
        troff_escape("${CMAKE_MATCH_1}" note)
        string(APPEND man "${note}\n")
      endif()
    elseif(line MATCHES "^([^ ].*):$")
      troff_escape("${CMAKE_MATCH_1}" heading)
      string(APPEND man ".SS \"${heading}\"\n")
    elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +(.*)$")
      troff_escape("${CMAKE_MATCH_1}" term)
      troff_escape("${CMAKE_MATCH_3}" text)
      string(APPEND man ".TP\n.B ${term}\n${text}\n")
    else()
      string(STRIP "${line}" line)
      troff_escape("${line}" text)
      string(APPEND man "${text}\n")
    endif()
  endforeach()
  if(pelmar_cli_page)
    string(APPEND man ".SH FILES\n.TP\n.B lib/udev/rules.d/70\\-pelmar.rules\n"
      "gives the user at the seat access to the box and to its bootloader (install component \\fBudev\\fR)\n"
      ".SH SEE ALSO\n\\fBpelmar\\fR(1), the README.md installed with the programs\n")
  else()
    string(APPEND man ".SH SEE ALSO\n${PAGE_SEE_ALSO}\n")
  endif()
  file(WRITE "${OUTPUT}" "${man}")

elseif(KIND STREQUAL "completion")
  # Commands, global options, and each command's own options.
  set(commands "")
  set(globals "")
  set(section "")
  set(details_of "")
  set(case_lines "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Options[^:]*:$")
      set(section "options")
    elseif(line MATCHES "^Commands:$")
      set(section "commands")
    elseif(line MATCHES "^([a-z0-9-]+) [^:]*:$")
      set(section "details")
      set(details_of "${CMAKE_MATCH_1}")
      string(REGEX MATCHALL "--[a-z-]+" found "${line}")
      list(APPEND options_${details_of} ${found})
    elseif(line MATCHES "^[^ ]")
      set(section "")
    elseif(section STREQUAL "options" AND line MATCHES "^  (--[a-z-]+)")
      list(APPEND globals "${CMAKE_MATCH_1}")
    elseif(section STREQUAL "commands" AND line MATCHES "^  ([a-z0-9-]+)")
      # The command, and the options its entry names ("readout [--scripts [DIR]]").
      set(command "${CMAKE_MATCH_1}")
      list(APPEND commands "${command}")
      if(line MATCHES "^  ([^ ]+( [^ ]+)*)  ")
        string(REGEX MATCHALL "--[a-z-]+" found "${CMAKE_MATCH_1}")
        list(APPEND options_${command} ${found})
      endif()
    elseif(section STREQUAL "details" AND line MATCHES "^  (--[a-z-]+) [^ ]+  ")
      list(APPEND options_${details_of} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(command IN LISTS commands)
    if(DEFINED options_${command})
      list(REMOVE_DUPLICATES options_${command})
      list(JOIN options_${command} " " joined)
      string(APPEND case_lines "      ${command}) options=\"${joined}\" ;;\n")
    endif()
  endforeach()
  list(JOIN commands " " command_words)
  list(JOIN globals " " global_words)
  file(WRITE "${OUTPUT}" "# bash completion for pelmar-cli ${version}, made from its --help at build time.
_pelmar_cli() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]}
  local commands=\"${command_words}\" globals=\"${global_words}\"
  local last=\"\" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=\${COMP_WORDS[i]}
    case \" \$commands \" in *\" \$word \"*) last=\$word ;; esac
  done
  case \$prev in
    --vidpid) COMPREPLY=(\$(compgen -W 66882021 -- \"\$cur\")); return ;;
    --dir|--scripts) COMPREPLY=(\$(compgen -d -- \"\$cur\")); return ;;
    compile|download|preview) COMPREPLY=(\$(compgen -f -X '!*.zandor' -- \"\$cur\") \$(compgen -d -- \"\$cur\")); return ;;
    lcd-image|--preview) COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;
  esac
  if [[ -z \$last ]]; then
    if [[ \$cur == -* ]]; then COMPREPLY=(\$(compgen -W \"\$globals\" -- \"\$cur\"))
    else COMPREPLY=(\$(compgen -W \"\$commands\" -- \"\$cur\")); fi
    return
  fi
  local options=\"\"
  case \$last in
${case_lines}  esac
  if [[ \$cur == -* ]]; then COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$cur\"))
  else COMPREPLY=(\$(compgen -W \"\$commands\" -- \"\$cur\")); fi
}
complete -F _pelmar_cli pelmar-cli
")
else()
  message(FATAL_ERROR "KIND must be man or completion")
endif()
