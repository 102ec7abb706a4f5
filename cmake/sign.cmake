# Signs one Windows file (a DLL, an .exe or an .msi) in place with an Authenticode signature,
# through osslsigncode:
#
#   cmake -DFILE=path -DOSSLSIGNCODE=osslsigncode [-DPKCS12=cert.pfx -DPASSWORD_FILE=file]
#         [-DCERTIFICATE=cert.pem -DKEY=key.pem [-DPASSWORD_FILE=file]] [-DTIMESTAMP=url]
#         [-DDESCRIPTION=text] -P sign.cmake
#
# The certificate is a PKCS#12 file (a .pfx, its password in a file of its own: its first line)
# or a certificate and its private key in PEM files (the key's password, when it has one, in the
# password file). With TIMESTAMP the signature is countersigned by that RFC 3161 time-stamping
# server, so that it stays valid after the certificate expires.
foreach(required FILE OSSLSIGNCODE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "sign.cmake: ${required} is not given")
  endif()
endforeach()
set(arguments sign -h sha256)
if(DEFINED PKCS12 AND NOT PKCS12 STREQUAL "")
  list(APPEND arguments -pkcs12 ${PKCS12})
elseif(DEFINED CERTIFICATE AND DEFINED KEY AND NOT CERTIFICATE STREQUAL "" AND NOT KEY STREQUAL "")
  list(APPEND arguments -certs ${CERTIFICATE} -key ${KEY})
else()
  message(FATAL_ERROR "sign.cmake: give PKCS12, or CERTIFICATE and KEY")
endif()
if(DEFINED PASSWORD_FILE AND NOT PASSWORD_FILE STREQUAL "")
  list(APPEND arguments -readpass ${PASSWORD_FILE})
endif()
if(DEFINED DESCRIPTION AND NOT DESCRIPTION STREQUAL "")
  list(APPEND arguments -n ${DESCRIPTION})
endif()
if(DEFINED TIMESTAMP AND NOT TIMESTAMP STREQUAL "")
  list(APPEND arguments -ts ${TIMESTAMP})
endif()
# osslsigncode writes a new file; the signed one then replaces the original.
set(signed "${FILE}.signed")
file(REMOVE "${signed}")
execute_process(COMMAND ${OSSLSIGNCODE} ${arguments} -in ${FILE} -out ${signed}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE "${signed}")
  message(FATAL_ERROR "sign.cmake: osslsigncode could not sign ${FILE}:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
