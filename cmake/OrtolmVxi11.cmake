# The VXI-11 core channel's XDR routines, compiled with rpcgen from
# platform/visa/rpc/vxi11_core.x, and the system's ONC RPC library (libtirpc).
# Makes the object library ortolm_vxi11_rpc (generated C) and the imported
# target ortolm::tirpc; the driver objects and the emulator use both.
find_program(ORTOLM_RPCGEN rpcgen REQUIRED)
find_path(ORTOLM_TIRPC_INCLUDE_DIR rpc/rpc.h PATH_SUFFIXES tirpc REQUIRED NO_DEFAULT_PATH
  PATHS /usr/include /usr/local/include)
find_library(ORTOLM_TIRPC_LIBRARY tirpc REQUIRED)
add_library(ortolm::tirpc INTERFACE IMPORTED)
target_include_directories(ortolm::tirpc INTERFACE ${ORTOLM_TIRPC_INCLUDE_DIR})
target_link_libraries(ortolm::tirpc INTERFACE ${ORTOLM_TIRPC_LIBRARY})

set(_x ${PROJECT_SOURCE_DIR}/platform/visa/rpc/vxi11_core.x)
set(_out ${PROJECT_BINARY_DIR}/generated/rpc)
file(MAKE_DIRECTORY ${_out})
# rpcgen writes what it is given as the path into the code; run it on a copy
# in the output folder so that the generated files name only themselves.
add_custom_command(
  OUTPUT ${_out}/vxi11_core.h ${_out}/vxi11_core_xdr.c
  COMMAND ${CMAKE_COMMAND} -E copy ${_x} ${_out}/vxi11_core.x
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_out}/vxi11_core.h ${_out}/vxi11_core_xdr.c
  COMMAND ${ORTOLM_RPCGEN} -h -o vxi11_core.h vxi11_core.x
  COMMAND ${ORTOLM_RPCGEN} -c -o vxi11_core_xdr.c vxi11_core.x
  DEPENDS ${_x}
  WORKING_DIRECTORY ${_out}
  COMMENT "rpcgen vxi11_core.x"
  VERBATIM)
add_library(ortolm_vxi11_rpc OBJECT ${_out}/vxi11_core_xdr.c ${_out}/vxi11_core.h)
# Generated code: its unused locals are not ours to fix.
target_compile_options(ortolm_vxi11_rpc PRIVATE -w)
target_include_directories(ortolm_vxi11_rpc PUBLIC ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(ortolm_vxi11_rpc PUBLIC ortolm::tirpc)
