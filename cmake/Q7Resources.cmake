# q7_embed_resources(<target> NAME <Name> [STRINGS <table>...] [FILES <TYPE> <id|name> <file> ...])
#
# Embeds string tables and binary files into <target> as generated C++ tables.
# The module is reached through `q7res::<Name>()`, declared in "res/<Name>.h";
# wrap it in plat::res::EmbeddedModule to look resources up by type and id or name.
# Paths are relative to the calling folder.
function(q7_embed_resources target)
  cmake_parse_arguments(ARG "" "NAME" "STRINGS;FILES" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "q7_embed_resources: NAME is required")
  endif()
  list(LENGTH ARG_FILES nfiles)
  math(EXPR rest "${nfiles} % 3")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "q7_embed_resources: FILES takes triples of type, id or name, and file")
  endif()
  set(out_dir ${PROJECT_BINARY_DIR}/generated/res)
  set(out_cpp ${out_dir}/${ARG_NAME}.cpp)
  set(out_h ${out_dir}/${ARG_NAME}.h)
  set(args "")
  set(deps "")
  foreach(table IN LISTS ARG_STRINGS)
    get_filename_component(table ${table} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --strings ${table})
    list(APPEND deps ${table})
  endforeach()
  set(i 0)
  while(i LESS nfiles)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET ARG_FILES ${i} type)
    list(GET ARG_FILES ${j} name)
    list(GET ARG_FILES ${k} file)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --data ${type} ${name} ${file})
    list(APPEND deps ${file})
    math(EXPR i "${i} + 3")
  endwhile()
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND q7_embed ${out_cpp} ${out_h} ${ARG_NAME} ${args}
    DEPENDS q7_embed ${deps}
    COMMENT "Embedding resources ${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_h})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated)
endfunction()

# q7_ui_resources(<target> [NAME <Name>] FILES <file.ui>...)
#
# Compiles each UI description text (common/ui/core/uic) at build time and embeds the bytes into <target>
# as type "UIFILE", named by the file's name in upper case ("Q7_FILTER_DLG.ui" is "Q7_FILTER_DLG.UI"). The
# table is `q7res::<Name>()` in "res/<Name>.h" (by default the target's name followed by "_ui"); the target
# adds it to the program's resources at start-up (AddProgramResources, common/app/language.h).
function(q7_ui_resources target)
  cmake_parse_arguments(ARG "" "NAME" "FILES" ${ARGN})
  if(NOT ARG_NAME)
    string(MAKE_C_IDENTIFIER "${target}_ui" ARG_NAME)
  endif()
  if(NOT ARG_FILES)
    message(FATAL_ERROR "q7_ui_resources: FILES names no description")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/uifile/${ARG_NAME})
  file(MAKE_DIRECTORY ${out_dir})
  set(triples "")
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${file} NAME)
    string(TOUPPER ${base} name)
    set(out ${out_dir}/${name})
    add_custom_command(
      OUTPUT ${out}
      COMMAND q7_uic compile ${file} ${out}
      DEPENDS q7_uic ${file}
      COMMENT "Compiling the UI description ${name}"
      VERBATIM)
    list(APPEND triples UIFILE ${name} ${out})
  endforeach()
  q7_embed_resources(${target} NAME ${ARG_NAME} FILES ${triples})
endfunction()
