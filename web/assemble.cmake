# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Writes the single-file page: index.html with its style sheet and scripts
# (every <script src=...> it names) written into it, and the worker's source
# (the module, wav.js, worker.js) in a script element of its own, which the
# page starts as a worker from a Blob.
# cmake -DSOURCE=web -DMODULE=korva.js -DOUTPUT=korva.html -P assemble.cmake

function(read_part path out)
  file(READ ${path} text)
  # Inside a script element these would end it early or change how it is read.
  foreach(bad "</script" "</SCRIPT" "<!--")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path} holds \"${bad}\", which cannot go into a script element")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE}/index.html page)
file(READ ${SOURCE}/style.css style)
read_part(${SOURCE}/wav.js wav)
read_part(${SOURCE}/worker.js worker)
read_part(${MODULE} module)

function(replace_once from to)
  string(FIND "${page}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html: \"${from}\" not found")
  endif()
  string(REPLACE "${from}" "${to}" replaced "${page}")
  set(page "${replaced}" PARENT_SCOPE)
endfunction()

replace_once("<link rel=\"stylesheet\" href=\"style.css\">" "<style>\n${style}</style>")
# The page's scripts, in index.html's order, each written into its element;
# the worker's source goes before the first.
string(REGEX MATCHALL "<script src=\"[a-z_]+\\.js\"></script>" scripts "${page}")
if(NOT scripts)
  message(FATAL_ERROR "index.html: no <script src=...> found")
endif()
set(worker_source "<script id=\"worker-source\" type=\"text/plain\">\n${module}\n${wav}\n${worker}</script>\n")
foreach(tag IN LISTS scripts)
  string(REGEX REPLACE "<script src=\"([a-z_]+\\.js)\"></script>" "\\1" name "${tag}")
  read_part(${SOURCE}/${name} text)
  replace_once("${tag}" "${worker_source}<script>\n${text}</script>")
  set(worker_source "")
endforeach()
file(WRITE ${OUTPUT} "${page}")
