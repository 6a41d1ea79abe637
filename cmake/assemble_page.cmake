# Assembles the phone page: the one self-contained index.html the program serves, from its sources.
#
#   cmake -DSOURCE_DIR=web/src -DOUTPUT=build/web/index.html [-DESBUILD=/usr/bin/esbuild] [-DTERSER=/usr/bin/terser]
#         -P cmake/assemble_page.cmake
#
# SOURCE_DIR/index.html is the page's skeleton. Each line of it that is only a marker
#
#     /* @include NAME */
#
# is replaced by the file SOURCE_DIR/NAME, every line of it indented as far as the marker is (so
# sources start at column 0 and the page reads as before). The skeleton's markers are the one
# place that fixes the order. Every .css and .js file under SOURCE_DIR must be included exactly
# once, so a new view's script cannot be left out by mistake. No bundling: the files are copied
# as they are, and then, when ESBUILD names the esbuild program, the page's one style sheet and
# each of its scripts are minified (and their syntax lowered for Safari 12 and Chrome 70) and the
# skeleton's white space between tags and its comments go. When TERSER names Debian's terser, the
# script then gets a second, deeper pass (esbuild lowers the syntax; terser turns the sources'
# function expressions into arrows where that means the same, and squeezes further). The page
# is sent whole, uncompressed and uncached on every open, so every byte is paid for each time;
# the sources stay readable.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -P assemble_page.cmake")
endif()

# Content is only ever handled as one quoted string, never as a list, so the semicolons and
# brackets of CSS and JavaScript pass through untouched.
file(READ "${SOURCE_DIR}/index.html" rest)
set(page "")
set(included "")
set(marker "\n( *)/\\* @include ([A-Za-z0-9_./-]+) \\*/\n")

while(TRUE)
  string(REGEX MATCH "${marker}" found "${rest}")
  if(NOT found)
    break()
  endif()
  set(indent "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${SOURCE_DIR}/${name}" OR IS_DIRECTORY "${SOURCE_DIR}/${name}")
    message(FATAL_ERROR "${SOURCE_DIR}/index.html includes ${name}, which does not exist")
  endif()
  if(name IN_LIST included)
    message(FATAL_ERROR "${SOURCE_DIR}/index.html includes ${name} twice")
  endif()
  list(APPEND included "${name}")

  # Everything up to and including the newline before the marker, then the file; the newline
  # after the marker stays in what is left, so the next line may be a marker too.
  string(FIND "${rest}" "${found}" at)
  math(EXPR keep "${at} + 1")
  string(SUBSTRING "${rest}" 0 ${keep} before)
  string(LENGTH "${found}" length)
  math(EXPR after "${at} + ${length} - 1")
  string(SUBSTRING "${rest}" ${after} -1 rest)

  file(READ "${SOURCE_DIR}/${name}" content)
  string(REGEX REPLACE "\n+$" "" content "${content}")
  if(NOT indent STREQUAL "")
    # Blank lines stay blank.
    string(REGEX REPLACE "\n([^\n])" "\n${indent}\\1" content "${content}")
    if(NOT content MATCHES "^\n" AND NOT content STREQUAL "")
      string(PREPEND content "${indent}")
    endif()
  endif()
  string(APPEND page "${before}${content}")
endwhile()
string(APPEND page "${rest}")

if(page MATCHES "@include")
  message(FATAL_ERROR "${SOURCE_DIR}/index.html has an @include that is not a line of its own: "
    "write it as a line holding only /* @include NAME */")
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.css" "${SOURCE_DIR}/*.js")
foreach(source IN LISTS sources)
  if(NOT source IN_LIST included)
    message(FATAL_ERROR "${SOURCE_DIR}/${source} is not included by ${SOURCE_DIR}/index.html: "
      "add a line /* @include ${source} */ where it belongs")
  endif()
endforeach()

# Minifies CODE (the text of a style sheet or script, per LOADER) into OUT.
function(minify code loader out)
  set(file "${OUTPUT}.${loader}")
  file(WRITE "${file}" "${code}")
  execute_process(COMMAND "${ESBUILD}" --minify --charset=utf8 --loader=${loader} --target=es2017,safari12,chrome70 --log-level=warning
                  INPUT_FILE "${file}" OUTPUT_VARIABLE result ERROR_VARIABLE problems RESULT_VARIABLE status)
  file(REMOVE "${file}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "esbuild could not minify the page's ${loader}: ${problems}")
  endif()
  if(TERSER AND loader STREQUAL "js")
    # Arrows only where a function uses no `this` and is never constructed: the page's own
    # code builds nothing with `new` from its functions. Output stays ES2017.
    file(WRITE "${file}" "${result}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "NODE_PATH=/usr/share/nodejs:$ENV{NODE_PATH}"
                      "${TERSER}" "${file}" --ecma 2017 --compress passes=2,unsafe_arrows=true --mangle
                      --format wrap_func_args=false,comments=false
                    OUTPUT_VARIABLE result ERROR_VARIABLE problems RESULT_VARIABLE status)
    file(REMOVE "${file}")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "terser could not minify the page's script: ${problems}")
    endif()
  endif()
  string(STRIP "${result}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The text as three parts: up to and including OPEN, up to CLOSE, and the rest.
function(cut text open close before inside after)
  string(FIND "${text}" "${open}" from)
  if(from LESS 0)
    message(FATAL_ERROR "the page has no ${open} … ${close} to minify")
  endif()
  string(LENGTH "${open}" skip)
  math(EXPR start "${from} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 later)
  string(FIND "${later}" "${close}" length)
  if(length LESS 0)
    message(FATAL_ERROR "the page has no ${open} … ${close} to minify")
  endif()
  math(EXPR to "${start} + ${length}")
  string(SUBSTRING "${text}" 0 ${start} head)
  string(SUBSTRING "${text}" ${start} ${length} body)
  string(SUBSTRING "${text}" ${to} -1 tail)
  set(${before} "${head}" PARENT_SCOPE)
  set(${inside} "${body}" PARENT_SCOPE)
  set(${after} "${tail}" PARENT_SCOPE)
endfunction()

# The style sheet's own custom properties (the theme's colours, sizes) get one-letter names in
# the served page; the ones the scripts or the markup name keep theirs, and so do all once the
# letters run out. Names are only ever replaced whole.
function(shorten_properties style elsewhere out)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" names "${style}")
  list(REMOVE_DUPLICATES names)
  set(letters a b c d e f g h i j k l m n o p q r s t u v w x y z)
  foreach(name IN LISTS names)
    string(FIND "${elsewhere}" "${name}" in_script)
    string(LENGTH "${name}" length)
    list(LENGTH letters left)
    if(in_script GREATER -1 OR length LESS 4 OR left EQUAL 0)
      continue()
    endif()
    list(POP_FRONT letters letter)
    string(REGEX REPLACE "${name}([^a-z0-9-])" "--${letter}\\1" style "${style}")
  endforeach()
  set(${out} "${style}" PARENT_SCOPE)
endfunction()

function(squeeze_markup text out)
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" text "${text}")
  string(REGEX REPLACE ">[ \t\r\n]+<" "><" text "${text}")
  string(REGEX REPLACE "\n+" "\n" text "${text}")
  # Attribute values of plain words need no quotes (but one before "/>" would take the slash).
  string(REGEX REPLACE "=\"([A-Za-z0-9_.:#-]+)\"([ >])" "=\\1\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(ESBUILD)
  cut("${page}" "<style>" "</style>" head style rest)
  minify("${style}" css style)
  squeeze_markup("${head}" head)
  # Each script in turn, with the markup between them.
  set(scripts "")
  set(between "")
  while(TRUE)
    string(FIND "${rest}" "<script>" next)
    if(next LESS 0)
      break()
    endif()
    cut("${rest}" "<script>" "</script>" markup script rest)
    minify("${script}" js script)
    squeeze_markup("${markup}" markup)
    string(APPEND scripts "${script}")
    string(APPEND between "${markup}${script}")
  endwhile()
  squeeze_markup("${rest}" rest)
  shorten_properties("${style}" "${head}${between}${rest}" style)
  set(page "${head}${style}${between}${rest}")
endif()

# Written beside and then renamed, so the running program never serves half a page.
file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
