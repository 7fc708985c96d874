# kqsetup_add_installer(NAME
#     SCRIPT setup.inf LICENSE License.txt
#     [FILES SOURCE[=STORED[:MODE]]...]     SOURCE may be the name of an executable target
#     [DIRECTORIES DIR[=PREFIX]...]
#     [EXCLUDE GLOB...] [FOLLOW_LINKS]
#     [MODES MODE GLOB [MODE GLOB]...] [DEFAULT_MODE MODE]
#     [STUB kqstub.exe] [OUTPUT setup.exe]
#     [FAST] [NO_CACHE] [CACHE_DIR dir] [CACHE_MAX size])
#
# Adds the target NAME (built by default) that packs the installer OUTPUT (default
# NAME.exe in the current binary directory) with kqpack. Relative inputs are taken from
# the current source directory. The installer is packed again whenever kqpack, the stub,
# the script, the license, a listed file or target, or any file below a listed directory
# changes, and when files are added to or removed from those directories.
#
# kqpack keeps each file's encoded stream in a stream cache (kqpack build --cache), so that
# packing again encodes only the files that changed; the output is the same as without it.
# The cache is CACHE_DIR, by default ${KQSETUP_CACHE_DIR}, else kqsetup-stream-cache in the
# top binary directory, shared by every installer of the build tree; CACHE_MAX (default
# ${KQSETUP_CACHE_MAX}, else 4G) bounds its size. NO_CACHE, or KQSETUP_CACHE set to OFF,
# packs without it. FAST (or KQSETUP_FAST set to ON) packs at kqpack's fast level, for
# development builds.
#
# No file name passes through make, ninja or a shell: the FILES go to kqpack as a --files
# list generated into the binary directory (NAME.kqsetup-files), kqpack walks the
# DIRECTORIES itself (--dir), and kqpack runs from a generated script (NAME.kqsetup-pack.cmake)
# that hands it every argument as it is. The installer depends on a stamp that a check run
# at each build (NAME.kqsetup-check.cmake) touches when an input is newer than the stamp or a
# file came or went below a directory, so that a ';', '$', '#', '[' or blank in a name is
# just a character. A FILES item that a --files list cannot hold is refused at configure time.
include_guard(GLOBAL)
cmake_policy(VERSION 3.17)

function(_kqsetup_absolute out path base)
  if(path MATCHES "^\\$<")
    set(${out} "${path}" PARENT_SCOPE)  # a generator expression, resolved at build time
  else()
    get_filename_component(absolute "${path}" ABSOLUTE BASE_DIR "${base}")
    set(${out} "${absolute}" PARENT_SCOPE)
  endif()
endfunction()

# Splits "LEFT=RIGHT" at the first '=' into LEFT and "=RIGHT" (or "").
function(_kqsetup_split text left right)
  string(FIND "${text}" "=" equals)
  if(equals LESS 0)
    set(${left} "${text}" PARENT_SCOPE)
    set(${right} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${text}" 0 ${equals} head)
    string(SUBSTRING "${text}" ${equals} -1 tail)
    set(${left} "${head}" PARENT_SCOPE)
    set(${right} "${tail}" PARENT_SCOPE)
  endif()
endfunction()

# A text as one CMake list element: a list splits at ';' and at "\;", and does not split
# between an unmatched '[' and the next ']', so those and '%' are written as %XX.
function(_kqsetup_encode out text)
  string(REPLACE "%" "%25" text "${text}")
  string(REPLACE ";" "%3B" text "${text}")
  string(REPLACE "[" "%5B" text "${text}")
  string(REPLACE "]" "%5D" text "${text}")
  string(REPLACE "\\" "%5C" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_kqsetup_decode out text)
  string(REPLACE "%5C" "\\" text "${text}")
  string(REPLACE "%5D" "]" text "${text}")
  string(REPLACE "%5B" "[" text "${text}")
  string(REPLACE "%3B" ";" text "${text}")
  string(REPLACE "%25" "%" text "${text}")  # last: every other %XX began with a '%' of its own
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# TEXT as a bracket argument of a generated CMake script, for file(GENERATE): "$<" in TEXT
# stays literal; TAIL (a generator expression) is added unescaped inside the brackets.
function(_kqsetup_quote out text tail)
  set(eq "")
  string(LENGTH "${text}${tail}" length)
  string(FIND "${text}${tail}]]" "]]" close)
  while(NOT close EQUAL length)
    string(APPEND eq "=")
    string(FIND "${text}${tail}]${eq}]" "]${eq}]" close)
  endwhile()
  string(REPLACE "$<" "$$<1:<>" text "${text}")
  set(lead "")
  if(text MATCHES "^\n")
    set(lead "\n")  # the line break right after an opening bracket is dropped
  endif()
  set(${out} "[${eq}[${lead}${text}${tail}]${eq}]" PARENT_SCOPE)
endfunction()

# PATH as kqpack reads it where the first '=' ends it (a --files line, --dir): absolute, or
# relative to BASE (kqpack's working directory and the list's) when the absolute path holds '='.
function(_kqsetup_unsplit_path out name what path base)
  if(NOT path MATCHES "=")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH relative "${base}" "${path}")
  if(relative MATCHES "=")
    message(FATAL_ERROR "kqsetup_add_installer(${name}): ${what}: the path ${path} holds '=', "
                        "where kqpack would end it and start the stored name or prefix, "
                        "and so does its path from ${base}")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# The build-time check, run by NAME.kqsetup-check.cmake (cmake -P). Its state lives in the
# script's scope: the stamp, the listing file, the installer and whether to touch the stamp.
function(_kqsetup_check_begin stamp listing output)
  set(_kq_stamp "${stamp}" PARENT_SCOPE)
  set(_kq_listing_file "${listing}" PARENT_SCOPE)
  set(_kq_output "${output}" PARENT_SCOPE)
  set(_kq_listing "" PARENT_SCOPE)
  if(EXISTS "${stamp}")
    set(_kq_changed FALSE PARENT_SCOPE)
  else()
    set(_kq_changed TRUE PARENT_SCOPE)
  endif()
endfunction()

function(_kqsetup_check_file path)
  if(NOT _kq_changed AND "${path}" IS_NEWER_THAN "${_kq_stamp}")  # also when it is missing
    set(_kq_changed TRUE PARENT_SCOPE)
  endif()
endfunction()

# Every file below DIR: file(GLOB_RECURSE) joins the names with ';' and escapes no ';' or
# '[' inside one, but each name starts with DIR/, so the joined text is cut only at
# ";DIR/" (after encoding, so that foreach sees each whole name). That cuts wrongly only a
# path below DIR that holds ';' followed by DIR's own path (a directory ending in ';' that
# holds DIR's path again); a piece that names no file counts as changed.
function(_kqsetup_check_dir dir follow)
  string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${dir}")
  if(follow)
    file(GLOB_RECURSE found FOLLOW_SYMLINKS LIST_DIRECTORIES false "${pattern}/*")
  else()
    file(GLOB_RECURSE found LIST_DIRECTORIES false "${pattern}/*")
  endif()
  _kqsetup_encode(names "${found}")
  _kqsetup_encode(prefix "${dir}/")
  string(REPLACE "%3B${prefix}" ";${prefix}" names "${names}")
  set(listing "${_kq_listing}${dir}\n")
  set(changed ${_kq_changed})
  foreach(encoded IN LISTS names)
    _kqsetup_decode(file "${encoded}")
    if("${file}" STREQUAL "${_kq_output}")
      continue()  # kqpack leaves the installer out too
    endif()
    string(APPEND listing "  ${file}\n")
    if(NOT changed AND "${file}" IS_NEWER_THAN "${_kq_stamp}")
      set(changed TRUE)
    endif()
  endforeach()
  set(_kq_listing "${listing}" PARENT_SCOPE)
  set(_kq_changed ${changed} PARENT_SCOPE)
endfunction()

function(_kqsetup_check_end)
  set(previous "")
  if(EXISTS "${_kq_listing_file}")
    file(READ "${_kq_listing_file}" previous)
  endif()
  set(changed ${_kq_changed})
  if(NOT "${previous}" STREQUAL "${_kq_listing}")
    file(WRITE "${_kq_listing_file}" "${_kq_listing}")
    set(changed TRUE)  # a file came or went
  endif()
  if(changed)
    file(TOUCH "${_kq_stamp}")
  endif()
endfunction()

function(kqsetup_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 KQ "FOLLOW_LINKS;FAST;NO_CACHE"
                        "SCRIPT;LICENSE;OUTPUT;STUB;DEFAULT_MODE;CACHE_DIR;CACHE_MAX"
                        "FILES;DIRECTORIES;EXCLUDE;MODES")
  if(KQ_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kqsetup_add_installer(${name}): unknown arguments: ${KQ_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS SCRIPT LICENSE)
    if(NOT KQ_${required})
      message(FATAL_ERROR "kqsetup_add_installer(${name}): ${required} is required")
    endif()
  endforeach()

  # The items of FILES, DIRECTORIES, EXCLUDE and MODES exactly as given, each encoded:
  # cmake_parse_arguments hands them over as CMake lists, which break names at ';' and '['.
  set(sections FILES DIRECTORIES EXCLUDE MODES)
  set(keywords FOLLOW_LINKS FAST NO_CACHE SCRIPT LICENSE OUTPUT STUB DEFAULT_MODE CACHE_DIR CACHE_MAX ${sections})
  foreach(section IN LISTS sections)
    set(items_${section} "")
  endforeach()
  set(section "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    set(arg "${ARGV${i}}")
    list(FIND keywords "${arg}" keyword)
    list(FIND sections "${section}" in_section)
    if(keyword GREATER -1)
      set(section "${arg}")
    elseif(in_section GREATER -1 AND NOT arg STREQUAL "")
      _kqsetup_encode(encoded "${arg}")
      list(APPEND items_${section} "${encoded}")
    endif()
  endforeach()
  list(LENGTH items_MODES mode_words)
  math(EXPR odd "${mode_words} % 2")
  if(odd)
    message(FATAL_ERROR "kqsetup_add_installer(${name}): MODES takes pairs of MODE GLOB")
  endif()

  set(source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  set(binary_dir "${CMAKE_CURRENT_BINARY_DIR}")
  _kqsetup_absolute(script "${KQ_SCRIPT}" "${source_dir}")
  _kqsetup_absolute(license "${KQ_LICENSE}" "${source_dir}")
  if(NOT KQ_STUB)
    set(KQ_STUB "${KQSETUP_STUB}")
  endif()
  _kqsetup_absolute(stub "${KQ_STUB}" "${source_dir}")
  if(NOT KQ_OUTPUT)
    set(KQ_OUTPUT "${name}.exe")
  endif()
  _kqsetup_absolute(output "${KQ_OUTPUT}" "${binary_dir}")

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(config "")
  if(multi_config)
    set(config "-$<CONFIG>")  # target files differ by configuration
  endif()
  set(base "${binary_dir}/${name}.kqsetup")
  set(list_file "${base}-files")
  set(pack_script "${base}-pack")
  set(check_script "${base}-check.cmake")
  set(stamp "${base}-stamp")
  set(listing "${base}-listing")
  set(scan "${base}-scan")

  # Each input path as an argument of the generated scripts: a generator expression is
  # resolved there and depended on, a file is looked at by the check.
  set(depends "")
  set(checks "")
  foreach(input IN ITEMS stub license script output)
    if("${${input}}" MATCHES "^\\$<")
      _kqsetup_quote(${input}_arg "" "${${input}}")
      if(NOT input STREQUAL "output")
        list(APPEND depends "${${input}}")
      endif()
    else()
      _kqsetup_quote(${input}_arg "${${input}}" "")
      if(NOT input STREQUAL "output")
        string(APPEND checks "_kqsetup_check_file(${${input}_arg})\n")
      endif()
    endif()
  endforeach()
  _kqsetup_quote(quoted "${KQSETUP_KQPACK}" "")
  string(APPEND checks "_kqsetup_check_file(${quoted})\n")
  _kqsetup_quote(quoted "${stamp}" "")
  _kqsetup_quote(listing_arg "${listing}" "")
  set(checks "_kqsetup_check_begin(${quoted} ${listing_arg} ${output_arg})\n${checks}")

  set(args "\n    build\n    --stub ${stub_arg}\n    --license ${license_arg}\n    --output ${output_arg}")
  if(KQ_FOLLOW_LINKS)
    string(APPEND args "\n    --follow-links")
  endif()
  if(KQ_FAST OR KQSETUP_FAST)
    string(APPEND args "\n    --fast")
  endif()
  if(NOT KQ_NO_CACHE AND (NOT DEFINED KQSETUP_CACHE OR KQSETUP_CACHE))
    if(NOT KQ_CACHE_DIR)
      set(KQ_CACHE_DIR "${KQSETUP_CACHE_DIR}")
    endif()
    if(NOT KQ_CACHE_DIR)
      set(KQ_CACHE_DIR "${CMAKE_BINARY_DIR}/kqsetup-stream-cache")
    endif()
    if(NOT KQ_CACHE_MAX)
      set(KQ_CACHE_MAX "${KQSETUP_CACHE_MAX}")
    endif()
    if(NOT KQ_CACHE_MAX)
      set(KQ_CACHE_MAX 4G)
    endif()
    _kqsetup_absolute(cache_dir "${KQ_CACHE_DIR}" "${binary_dir}")
    _kqsetup_quote(quoted "--cache=${cache_dir}" "")
    string(APPEND args "\n    ${quoted}")
    _kqsetup_quote(quoted "--cache-max=${KQ_CACHE_MAX}" "")
    string(APPEND args "\n    ${quoted}")
  endif()
  if(DEFINED KQ_DEFAULT_MODE)
    _kqsetup_quote(quoted "${KQ_DEFAULT_MODE}" "")
    string(APPEND args "\n    --default-mode ${quoted}")
  endif()
  set(i 0)
  while(i LESS mode_words)
    math(EXPR j "${i} + 1")
    list(GET items_MODES ${i} mode)
    list(GET items_MODES ${j} glob)
    _kqsetup_decode(mode "${mode}")
    _kqsetup_decode(glob "${glob}")
    _kqsetup_quote(mode "${mode}" "")
    _kqsetup_quote(glob "${glob}" "")
    string(APPEND args "\n    --mode ${mode} ${glob}")
    math(EXPR i "${i} + 2")
  endwhile()
  foreach(encoded IN LISTS items_EXCLUDE)
    _kqsetup_decode(glob "${encoded}")
    _kqsetup_quote(quoted "--exclude=${glob}" "")
    string(APPEND args "\n    ${quoted}")
  endforeach()
  string(APPEND args "\n    ${script_arg}")

  # FILES: one line each of the --files list; a target's file and a generator expression are
  # resolved when the list is generated. kqpack trims blanks at both ends of a line, skips a
  # line that starts with '#' (a line here starts with a path) and ends the source at '='.
  set(lines "")
  foreach(encoded IN LISTS items_FILES)
    _kqsetup_decode(item "${encoded}")
    set(refusal "kqsetup_add_installer(${name}): FILES \"${item}\"")
    if(item MATCHES "[\r\n]")
      message(FATAL_ERROR "${refusal} holds a line break, which a --files list cannot hold")
    endif()
    if(item MATCHES "[ \t]$")
      message(FATAL_ERROR "${refusal} ends with a blank or a tab, which kqpack drops from a --files line")
    endif()
    _kqsetup_split("${item}" source rest)
    string(REPLACE "$<" "$$<1:<>" tail "${rest}")
    if(TARGET "${source}")
      string(APPEND lines "$<TARGET_FILE:${source}>${tail}\n")
      list(APPEND depends "${source}")
    elseif(source MATCHES "^\\$<")
      string(APPEND lines "${source}${tail}\n")
      list(APPEND depends "${source}")
    else()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      get_filename_component(whole "${item}" ABSOLUTE BASE_DIR "${source_dir}")
      if(NOT rest STREQUAL "" AND NOT EXISTS "${path}" AND EXISTS "${whole}")
        message(FATAL_ERROR "${refusal}: kqpack takes what follows the first '=' for the stored "
                            "name, so a file whose name holds '=' can be packed only from DIRECTORIES")
      endif()
      _kqsetup_unsplit_path(listed "${name}" "FILES \"${item}\"" "${path}" "${binary_dir}")
      string(REPLACE "$<" "$$<1:<>" listed "${listed}")
      string(APPEND lines "${listed}${tail}\n")
      _kqsetup_quote(quoted "${path}" "")
      string(APPEND checks "_kqsetup_check_file(${quoted})\n")
    endif()
  endforeach()
  if(NOT items_FILES STREQUAL "")
    file(GENERATE OUTPUT "${list_file}${config}"
         CONTENT "# kqsetup_add_installer(${name}): FILES, one SOURCE[=STORED[:MODE]] a line\n${lines}")
    _kqsetup_quote(quoted "--files=${list_file}" "${config}")
    string(APPEND args "\n    ${quoted}")
    list(APPEND depends "${list_file}${config}")
  endif()

  foreach(encoded IN LISTS items_DIRECTORIES)
    _kqsetup_decode(item "${encoded}")
    _kqsetup_split("${item}" dir rest)
    get_filename_component(path "${dir}" ABSOLUTE BASE_DIR "${source_dir}")
    if(NOT IS_DIRECTORY "${path}")
      message(FATAL_ERROR "kqsetup_add_installer(${name}): DIRECTORIES ${dir}: ${path} is not a directory")
    endif()
    _kqsetup_unsplit_path(listed "${name}" "DIRECTORIES ${dir}" "${path}" "${binary_dir}")
    _kqsetup_quote(quoted "--dir=${listed}${rest}" "")
    string(APPEND args "\n    ${quoted}")
    _kqsetup_quote(quoted "${path}" "")
    if(KQ_FOLLOW_LINKS)
      string(APPEND checks "_kqsetup_check_dir(${quoted} TRUE)\n")
    else()
      string(APPEND checks "_kqsetup_check_dir(${quoted} FALSE)\n")
    endif()
  endforeach()

  get_target_property(imported KQSetup::kqpack IMPORTED)
  if(NOT imported)
    list(APPEND depends KQSetup::kqpack)  # built in this project: build it first
  endif()
  _kqsetup_quote(kqpack "" "$<TARGET_FILE:KQSetup::kqpack>")
  _kqsetup_quote(functions "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" "")
  _kqsetup_quote(working_dir "${binary_dir}" "")
  set(make_output_dir "")
  if(NOT output MATCHES "^\\$<")
    get_filename_component(output_dir "${output}" DIRECTORY)
    _kqsetup_quote(output_dir "${output_dir}" "")
    # make does not make the directory of a custom command's output, ninja does
    set(make_output_dir "file(MAKE_DIRECTORY ${output_dir})\n")
  endif()
  file(GENERATE OUTPUT "${pack_script}${config}.cmake" CONTENT
"# kqsetup_add_installer(${name}): runs kqpack with each argument as it is, read by no shell or make.
cmake_policy(VERSION 3.17)
${make_output_dir}execute_process(COMMAND ${kqpack}${args}
  WORKING_DIRECTORY ${working_dir}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR \"kqpack build failed (\${status})\")
endif()
")
  file(GENERATE OUTPUT "${check_script}" CONTENT
"# kqsetup_add_installer(${name}): touches the stamp when an input of the installer changed.
cmake_policy(VERSION 3.17)
include(${functions})
${checks}_kqsetup_check_end()
")

  # The check runs at every build, as a rule that depends on a file never made; the installer
  # is packed only when the check touched the stamp.
  set(comment "Checking the inputs of the installer ${KQ_OUTPUT}")
  if(CMAKE_GENERATOR MATCHES "Make")
    # make runs the stamp's rule below a phony target and reads the stamp's time after it
    add_custom_command(OUTPUT "${scan}" DEPENDS "${check_script}" COMMENT "")
    add_custom_command(OUTPUT "${stamp}" BYPRODUCTS "${listing}" DEPENDS "${scan}"
      COMMAND "${CMAKE_COMMAND}" -P "${check_script}" COMMENT "${comment}" VERBATIM)
  else()
    # ninja runs a command whose output is missing and reads the times of its byproducts after it
    add_custom_command(OUTPUT "${scan}" BYPRODUCTS "${stamp}" "${listing}"
      COMMAND "${CMAKE_COMMAND}" -P "${check_script}" COMMENT "${comment}" VERBATIM)
  endif()
  set_source_files_properties("${scan}" PROPERTIES SYMBOLIC TRUE)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -P "${pack_script}${config}.cmake"
    DEPENDS "${stamp}" "${pack_script}${config}.cmake" "${check_script}" ${depends}
    COMMENT "Packing the installer ${KQ_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}" "${scan}")
  set_target_properties(${name} PROPERTIES KQSETUP_OUTPUT "${output}")
endfunction()
