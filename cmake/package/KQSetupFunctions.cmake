# kqsetup_add_installer(NAME
#     SCRIPT setup.inf LICENSE License.txt
#     [FILES SOURCE[=STORED[:MODE]]...]     SOURCE may be the name of an executable target
#     [DIRECTORIES DIR[=PREFIX]...]
#     [EXCLUDE GLOB...] [FOLLOW_LINKS]
#     [MODES MODE GLOB [MODE GLOB]...] [DEFAULT_MODE MODE]
#     [STUB kqstub.exe] [OUTPUT setup.exe])
#
# Adds the target NAME (built by default) that packs the installer OUTPUT (default
# NAME.exe in the current binary directory) with kqpack. Relative inputs are taken from
# the current source directory. The installer is packed again whenever kqpack, the stub,
# the script, the license, a listed file or target, or any file below a listed directory
# changes, and when files are added to or removed from those directories.
include_guard(GLOBAL)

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

function(kqsetup_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 KQ "FOLLOW_LINKS" "SCRIPT;LICENSE;OUTPUT;STUB;DEFAULT_MODE"
                        "FILES;DIRECTORIES;EXCLUDE;MODES")
  if(KQ_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kqsetup_add_installer(${name}): unknown arguments: ${KQ_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS SCRIPT LICENSE)
    if(NOT KQ_${required})
      message(FATAL_ERROR "kqsetup_add_installer(${name}): ${required} is required")
    endif()
  endforeach()
  list(LENGTH KQ_MODES mode_words)
  math(EXPR odd "${mode_words} % 2")
  if(odd)
    message(FATAL_ERROR "kqsetup_add_installer(${name}): MODES takes pairs of MODE GLOB")
  endif()

  set(source_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  _kqsetup_absolute(script "${KQ_SCRIPT}" "${source_dir}")
  _kqsetup_absolute(license "${KQ_LICENSE}" "${source_dir}")
  if(NOT KQ_STUB)
    set(KQ_STUB "${KQSETUP_STUB}")
  endif()
  _kqsetup_absolute(stub "${KQ_STUB}" "${source_dir}")
  if(NOT KQ_OUTPUT)
    set(KQ_OUTPUT "${name}.exe")
  endif()
  _kqsetup_absolute(output "${KQ_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")

  set(args build --stub "${stub}" --license "${license}" --output "${output}")
  set(depends "${KQSETUP_KQPACK}" "${stub}" "${script}" "${license}")
  if(KQ_FOLLOW_LINKS)
    list(APPEND args --follow-links)
  endif()
  if(DEFINED KQ_DEFAULT_MODE)
    list(APPEND args --default-mode "${KQ_DEFAULT_MODE}")
  endif()
  while(KQ_MODES)
    list(POP_FRONT KQ_MODES mode glob)
    list(APPEND args --mode "${mode}" "${glob}")
  endwhile()
  foreach(glob IN LISTS KQ_EXCLUDE)
    list(APPEND args "--exclude=${glob}")
  endforeach()
  list(APPEND args "${script}")

  foreach(item IN LISTS KQ_FILES)
    _kqsetup_split("${item}" source rest)
    if(TARGET "${source}")
      list(APPEND args "$<TARGET_FILE:${source}>${rest}")
      list(APPEND depends "${source}")
    else()
      _kqsetup_absolute(path "${source}" "${source_dir}")
      list(APPEND args "${path}${rest}")
      list(APPEND depends "${path}")
    endif()
  endforeach()

  # Every file below the directories, found again at each build; the list itself is a
  # dependency too, so that a removed file also packs the installer again.
  set(listed "")
  foreach(item IN LISTS KQ_DIRECTORIES)
    _kqsetup_split("${item}" dir rest)
    _kqsetup_absolute(path "${dir}" "${source_dir}")
    if(NOT IS_DIRECTORY "${path}")
      message(FATAL_ERROR "kqsetup_add_installer(${name}): DIRECTORIES ${dir}: ${path} is not a directory")
    endif()
    list(APPEND args "--dir=${path}${rest}")
    if(KQ_FOLLOW_LINKS)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS FOLLOW_SYMLINKS LIST_DIRECTORIES false "${path}/*")
    else()
      file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${path}/*")
    endif()
    list(APPEND depends ${files})
    list(APPEND listed ${files})
  endforeach()
  string(REPLACE ";" "\n" inputs "${args};${listed}")
  set(inputs_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.kqsetup-inputs")
  file(WRITE "${inputs_file}.new" "${inputs}\n")
  configure_file("${inputs_file}.new" "${inputs_file}" COPYONLY)  # touched only when it changes

  add_custom_command(OUTPUT "${output}"
    COMMAND KQSetup::kqpack ${args}
    DEPENDS ${depends} "${inputs_file}"
    COMMENT "Packing the installer ${KQ_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES KQSETUP_OUTPUT "${output}")
endfunction()
