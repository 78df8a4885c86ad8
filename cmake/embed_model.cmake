# Turns ${VELDRIN_MODEL} into an object file with the symbols
# _binary_model_compressed_bin_start and _binary_model_compressed_bin_end
# (GNU ld names binary input after the file name, so the blob is always copied
# to a file called model_compressed.bin first) and offers it as the static
# library veldrin_model, which also carries the compile definitions
#   VELDRIN_MODEL_EMBEDDED        1 with a model, 0 with the empty stand-in
#   VELDRIN_MODEL_INFLATED_SIZE   bytes the model inflates to
set(veldrin_model_dir ${CMAKE_BINARY_DIR}/model)
file(MAKE_DIRECTORY ${veldrin_model_dir})

get_filename_component(veldrin_model_src_dir "${VELDRIN_MODEL}" DIRECTORY)
set(veldrin_model_size_file "${veldrin_model_src_dir}/model_inflated_size.txt")
if(EXISTS "${VELDRIN_MODEL}")
  set(veldrin_model_input "${VELDRIN_MODEL}")
  set(veldrin_model_embedded 1)
  if(EXISTS "${veldrin_model_size_file}")
    file(STRINGS "${veldrin_model_size_file}" veldrin_model_inflated LIMIT_COUNT 1 REGEX "^[0-9]+")
    string(STRIP "${veldrin_model_inflated}" veldrin_model_inflated)
  else()
    set(veldrin_model_inflated 14722889)
  endif()
  # Reconfigure when the sidecar appears or changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${veldrin_model_size_file}")
else()
  set(veldrin_model_input ${veldrin_model_dir}/empty.bin)
  if(NOT EXISTS ${veldrin_model_input})
    file(WRITE ${veldrin_model_input} "")
  endif()
  set(veldrin_model_embedded 0)
  set(veldrin_model_inflated 0)
  message(STATUS "No model at ${VELDRIN_MODEL}: the program embeds an empty model")
endif()
# A model added later is picked up by the next configure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${veldrin_model_src_dir}")

if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY objcopy REQUIRED)
endif()
if(VELDRIN_WINDOWS)
  set(veldrin_ld_extra "")
  set(veldrin_rodata .rdata)
else()
  set(veldrin_ld_extra -z noexecstack)
  set(veldrin_rodata .rodata)
endif()
set(veldrin_model_object ${veldrin_model_dir}/model_blob${CMAKE_C_OUTPUT_EXTENSION})
add_custom_command(
  OUTPUT ${veldrin_model_object}
  COMMAND ${CMAKE_COMMAND} -E copy ${veldrin_model_input} model_compressed.bin
  COMMAND ${CMAKE_LINKER} -r -b binary ${veldrin_ld_extra} -o model_blob.raw model_compressed.bin
  # Read-only data, like any other constant of the program.
  COMMAND ${CMAKE_OBJCOPY} --rename-section .data=${veldrin_rodata},alloc,load,readonly,data,contents
          model_blob.raw ${veldrin_model_object}
  COMMAND ${CMAKE_COMMAND} -E remove model_compressed.bin model_blob.raw
  WORKING_DIRECTORY ${veldrin_model_dir}
  DEPENDS ${veldrin_model_input}
  COMMENT "Embedding the model"
  VERBATIM)
set_source_files_properties(${veldrin_model_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_library(veldrin_model STATIC ${veldrin_model_object})
set_target_properties(veldrin_model PROPERTIES LINKER_LANGUAGE C)
target_compile_definitions(veldrin_model INTERFACE
  VELDRIN_MODEL_EMBEDDED=${veldrin_model_embedded}
  VELDRIN_MODEL_INFLATED_SIZE=${veldrin_model_inflated})
