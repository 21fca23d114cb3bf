# Text files carried inside a build as char arrays (the sprite shader, so that neither the program nor
# the plug-in reads a file at run time). Each file is turned into an initialiser list at build time,
# so editing it rebuilds what embeds it without configuring again.
set(NORVY_EMBED_DIR "${CMAKE_BINARY_DIR}/embedded")
set(_norvy_embed_script "${CMAKE_CURRENT_LIST_DIR}/EmbedText.cmake")

# norvy_embedded_text(NAME FILE): a target NAME that writes FILE (relative to the source tree) to
# ${NORVY_EMBED_DIR}/<file name>.inc.
function(norvy_embedded_text name file)
  get_filename_component(_base "${file}" NAME)
  set(_out "${NORVY_EMBED_DIR}/${_base}.inc")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${file} -DOUTPUT=${_out} -P ${_norvy_embed_script}
    DEPENDS "${PROJECT_SOURCE_DIR}/${file}" "${_norvy_embed_script}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${_out}")
endfunction()

# norvy_embeds(TARGET NAME...): TARGET's sources include what those targets write.
function(norvy_embeds target)
  target_include_directories(${target} PRIVATE "${NORVY_EMBED_DIR}")
  add_dependencies(${target} ${ARGN})
endfunction()
