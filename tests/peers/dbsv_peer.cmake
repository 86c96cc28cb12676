# The independent peer of the agent's RPC program: rpcgen stubs and codecs
# from dbsv_proto.x, the peer's own codecs for program strings and
# datasets, and libtirpc. It never links the project's RPC runtime.
# Included from tests/peers/CMakeLists.txt, which has found rpcgen (RPCGEN)
# and libtirpc (PkgConfig::TIRPC).

set(dbsv_x ${CMAKE_CURRENT_SOURCE_DIR}/dbsv_proto.x)
set(dbsv_gen ${CMAKE_CURRENT_BINARY_DIR}/dbsv_proto)
add_custom_command(
  OUTPUT ${dbsv_gen}.h ${dbsv_gen}_clnt.c ${dbsv_gen}_xdr.c
  COMMAND ${RPCGEN} -M -h -o ${dbsv_gen}.h dbsv_proto.x
  COMMAND ${RPCGEN} -M -l -o ${dbsv_gen}_clnt.c dbsv_proto.x
  COMMAND ${RPCGEN} -M -c -o ${dbsv_gen}_xdr.c dbsv_proto.x
  DEPENDS ${dbsv_x}
  # A relative input name: the generated files include "dbsv_proto.h".
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "rpcgen dbsv_proto.x")
# Generated code is not ours to keep warning-clean.
set_source_files_properties(${dbsv_gen}_clnt.c ${dbsv_gen}_xdr.c PROPERTIES COMPILE_OPTIONS -w)

add_executable(dbsv_peer dbsv_peer.c dbsv_peer_codecs.c ${dbsv_gen}_clnt.c ${dbsv_gen}_xdr.c)
target_include_directories(dbsv_peer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(dbsv_peer PRIVATE PkgConfig::TIRPC)
if(TARGET peer_tests)
  add_dependencies(peer_tests dbsv_peer)
endif()
