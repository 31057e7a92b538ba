# cmake -DBUILD_DIR=... -DVERSION=... -DOUTPUT=....tar.gz -P make-portable-tgz.cmake
# Installs the "portable" component (stripped) into kiv-VERSION/ and packs
# it, owned by root, in a stable order.
set(stage "${BUILD_DIR}/packaging/portable")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component portable --strip
                        --prefix "${stage}/kiv-${VERSION}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cannot install the portable folder")
endif()
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -czf "${OUTPUT}" "kiv-${VERSION}"
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
