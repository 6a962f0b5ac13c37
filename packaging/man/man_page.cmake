# Writes one manual page from its template (cmake -P, at build time):
#   cmake -DTEMPLATE=page.1.in -DOUTPUT=page.1 -DVERSION=X.Y.Z [-DPROGRAM=path] -P man_page.cmake
# The template's @VERSION@ becomes the version.  With PROGRAM, the program's
# --help text becomes the page's @SYNOPSIS@ (its "usage:" line), @SUMMARY@
# (the line after it) and @OPTIONS@ (the rest, one tagged paragraph per
# option), so that the page says what the program itself says and cannot
# lag behind it.  --help is read as SimUsage writes it: an option at two
# spaces, its text after two or more spaces or on the lines below at a
# deeper indent, and a heading at the margin ending in ":".  A line of any
# other shape stops the build rather than turn into a wrong page.

# text with roff's special characters escaped, and a line that would start
# with a control character kept as text.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "--name ARGUMENT" as a paragraph tag: the name bold, the argument italic;
# a tag that is no option ("line faults") stays roman.
function(roff_tag term out)
  if(term MATCHES "^(-[^ ]*)( (.*))?$")
    roff_text("${CMAKE_MATCH_1}" name)
    set(tag "\\fB${name}\\fR")
    if(NOT CMAKE_MATCH_3 STREQUAL "")
      roff_text("${CMAKE_MATCH_3}" argument)
      string(APPEND tag " \\fI${argument}\\fR")
    endif()
  else()
    roff_text("${term}" tag)
  endif()
  set(${out} "${tag}" PARENT_SCOPE)
endfunction()

if(PROGRAM)
  execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help: exit ${status}, no text for the manual page")
  endif()
  set(SYNOPSIS "")
  set(SUMMARY "")
  set(OPTIONS "")
  set(number 0)
  set(in_paragraph FALSE)
  # Line by line, without CMake lists: the text holds ';' and brackets.
  while(NOT help STREQUAL "")
    string(FIND "${help}" "\n" end)
    if(end EQUAL -1)
      set(line "${help}")
      set(help "")
    else()
      string(SUBSTRING "${help}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${help}" ${next} -1 help)
    endif()
    math(EXPR number "${number} + 1")
    if(number EQUAL 1)
      if(NOT line MATCHES "^usage: ([^ ]+)(.*)$")
        message(FATAL_ERROR "${PROGRAM} --help: the first line is no 'usage:' line: '${line}'")
      endif()
      roff_text("${CMAKE_MATCH_1}" name)
      roff_text("${CMAKE_MATCH_2}" rest)
      set(SYNOPSIS "\\fB${name}\\fR${rest}")
    elseif(number EQUAL 2)
      roff_text("${line}" SUMMARY)
    elseif(line MATCHES "^  ([^ ].*)$")
      # An option: its tag, and its text when it starts on the same line.
      set(entry "${CMAKE_MATCH_1}")
      set(text "")
      if(entry MATCHES "^(.*[^ ])  +([^ ].*)$")
        set(entry "${CMAKE_MATCH_1}")
        set(text "${CMAKE_MATCH_2}")
      endif()
      roff_tag("${entry}" tag)
      string(APPEND OPTIONS ".TP\n${tag}\n")
      if(NOT text STREQUAL "")
        roff_text("${text}" text)
        string(APPEND OPTIONS "${text}\n")
      endif()
      set(in_paragraph TRUE)
    elseif(in_paragraph AND line MATCHES "^    +([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" text)
      string(APPEND OPTIONS "${text}\n")
    elseif(line MATCHES "^([^ ].*):$")
      roff_text("${CMAKE_MATCH_1}" heading)
      string(APPEND OPTIONS ".SS \"${heading}\"\n")
      set(in_paragraph FALSE)
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${PROGRAM} --help, line ${number}: a shape the manual page does not know: '${line}'")
    endif()
  endwhile()
  if(OPTIONS STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help lists no option")
  endif()
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
