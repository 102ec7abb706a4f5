# Makes the Windows installer with wixl (Debian's msitools) from packaging/windows/EAP-PWD.wxs:
#
#   cmake -DWIXL=wixl -DWXS=EAP-PWD.wxs -DVERSION=1.0.0 -DLIBRARY=EAP-PWD.dll -DCLIENT=eap-pwd-client.exe
#         -DREADME=README-Windows.txt -DOUTPUT=EAP-PWD-1.0-win64.msi [signing: as sign.cmake] -P make-msi.cmake
#
# The three files are copied into a folder of their own first: wixl takes a file's source only
# as a path relative to the folder it runs in. With a certificate (PKCS12 or CERTIFICATE and
# KEY, see sign.cmake) the MSI is then signed.
foreach(required WIXL WXS VERSION LIBRARY CLIENT README OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-msi.cmake: ${required} is not given")
  endif()
endforeach()
set(stage "${OUTPUT}.files")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${LIBRARY}" "${CLIENT}" "${README}" DESTINATION "${stage}")
get_filename_component(library_name "${LIBRARY}" NAME)
get_filename_component(client_name "${CLIENT}" NAME)
get_filename_component(readme_name "${README}" NAME)
execute_process(COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D Library=${library_name} -D Client=${client_name}
                        -D Readme=${readme_name} -o ${OUTPUT} ${WXS}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "make-msi.cmake: wixl failed:\n${output}")
endif()
if((DEFINED PKCS12 AND NOT PKCS12 STREQUAL "") OR (DEFINED CERTIFICATE AND NOT CERTIFICATE STREQUAL ""))
  set(FILE "${OUTPUT}")
  include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
endif()
