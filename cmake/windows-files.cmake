# The shipped Windows files (the DLL and the client): stripped, their debugging information kept
# apart, and signed when a certificate is given.
#
# Each is built as it is shipped: eappwd_ship_windows_file(TARGET), called in the target's own
# folder, copies its debugging information into NAME.debug beside it (which the stripped file
# names, for a debugger; packaging/windows packs these into EAP-PWD-<version>-win64-symbols.zip)
# and strips it. With a certificate given (EAPPWD_SIGN_PKCS12 and EAPPWD_SIGN_PASSWORD_FILE, or
# EAPPWD_SIGN_CERTIFICATE and EAPPWD_SIGN_KEY; EAPPWD_SIGN_TIMESTAMP for a time-stamping
# server) each is then signed by cmake/sign.cmake, and so is the MSI.
set(EAPPWD_SIGN_PKCS12 "" CACHE FILEPATH "A PKCS#12 (.pfx) file to sign the Windows files with")
set(EAPPWD_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file whose first line is the password of the .pfx or the key")
set(EAPPWD_SIGN_CERTIFICATE "" CACHE FILEPATH "A PEM certificate (chain) to sign with, with EAPPWD_SIGN_KEY")
set(EAPPWD_SIGN_KEY "" CACHE FILEPATH "The PEM private key of EAPPWD_SIGN_CERTIFICATE")
set(EAPPWD_SIGN_TIMESTAMP "" CACHE STRING "An RFC 3161 time-stamping server's URL for the signatures")
set(EAPPWD_SIGNING OFF)
if(NOT EAPPWD_SIGN_PKCS12 STREQUAL "" OR NOT EAPPWD_SIGN_CERTIFICATE STREQUAL "")
  find_program(EAPPWD_OSSLSIGNCODE osslsigncode REQUIRED)
  set(EAPPWD_SIGNING ON)
endif()
set(EAPPWD_SIGN_COMMAND ${CMAKE_COMMAND} -DOSSLSIGNCODE=${EAPPWD_OSSLSIGNCODE} -DPKCS12=${EAPPWD_SIGN_PKCS12}
    -DPASSWORD_FILE=${EAPPWD_SIGN_PASSWORD_FILE} -DCERTIFICATE=${EAPPWD_SIGN_CERTIFICATE} -DKEY=${EAPPWD_SIGN_KEY}
    -DTIMESTAMP=${EAPPWD_SIGN_TIMESTAMP} "-DDESCRIPTION=EAP-pwd ${PROJECT_VERSION}")
find_program(EAPPWD_OBJCOPY NAMES ${EAPPWD_MINGW_TRIPLET}-objcopy x86_64-w64-mingw32-objcopy REQUIRED)

function(eappwd_ship_windows_file target)
  set(sign_step)
  if(EAPPWD_SIGNING)
    set(sign_step COMMAND ${EAPPWD_SIGN_COMMAND} -DFILE=$<TARGET_FILE:${target}> -P ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${EAPPWD_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${EAPPWD_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    ${sign_step}
    COMMENT "Keeping the symbols of $<TARGET_FILE_NAME:${target}> apart and stripping it"
    VERBATIM)
endfunction()
