#include "host/input_listing.h"

#include "host/eapcb.h"
#include "host/identity_record.h"
#include "host/saved_credentials.h"
#include "support/trace.h"

namespace {

constexpr const char* kFlagLines[] = {
    "\tRAS_EAP_FLAG_NON_ROUTER",      "\tRAS_EAP_FLAG_NON_INTERACTIVE", "\tRAS_EAP_FLAG_LOGON",
    "\tRAS_EAP_FLAG_PREVIEW",         "\tRAS_EAP_FLAG_FIRST_LINK",      "\tRAS_EAP_FLAG_MACHINE_AUTH",
    "\tRAS_EAP_FLAG_GUEST_ACCESS",    "\tRAS_EAP_FLAG_8021X_AUTH",      "\tRAS_EAP_FLAG_HOSTED_IN_PEAP",
};

// A block of `size` bytes shown as the wide string it starts with.
void TraceBlockAsWide(const char* format, const char* routine, const void* block, uint32_t size)
{
    WideCopy copy;
    WideCopy_From(&copy, block, size / 2);
    TracePrint(TRACE_VERBOSE, format, routine, block != nullptr ? copy.text : nullptr);
}

}  // namespace

void TraceEapFlags(uint32_t flags)
{
    for (uint32_t bit = 0; bit < sizeof(kFlagLines) / sizeof(kFlagLines[0]); ++bit)
        if (flags & (1u << bit))
            TracePrint(TRACE_VERBOSE, kFlagLines[bit]);
}

void TraceEapInput(const char* routine, const PPP_EAP_INPUT* input)
{
    TracePrint(TRACE_VERBOSE, "%s :: flags=0x%X", routine, static_cast<uint32_t>(input->fFlags));
    TraceEapFlags(input->fFlags);
    TracePrint(TRACE_VERBOSE, "%s :: pwszIdentity : %S", routine, input->pwszIdentity);
    TracePrint(TRACE_NEVER, "%s :: pwszPassword : %S", routine, input->pwszPassword);
    TracePrint(TRACE_VERBOSE, "%s :: pUserData: %08X", routine, TracePtr(input->pUserData));
    TracePrint(TRACE_VERBOSE, "%s :: dwSizeOfUserData: %d", routine, static_cast<int32_t>(input->dwSizeOfUserData));
    TraceBlockAsWide("%s :: pConnectionData: %S", routine, input->pConnectionData, input->dwSizeOfConnectionData);
    TracePrint(TRACE_VERBOSE, "%s :: dwSizeOfConnectionData: %d", routine,
               static_cast<int32_t>(input->dwSizeOfConnectionData));
    TracePrint(TRACE_VERBOSE, "%s :: fDataReceivedFromInteractiveUI: %d", routine,
               static_cast<int32_t>(input->fDataReceivedFromInteractiveUI));
    TraceBlockAsWide("%s :: pDataFromInteractiveUI: %S", routine, input->pDataFromInteractiveUI,
                     input->dwSizeOfDataFromInteractiveUI);
    TracePrint(TRACE_VERBOSE, "%s :: dwSizeOfDataFromInteractiveUI: %d", routine,
               static_cast<int32_t>(input->dwSizeOfDataFromInteractiveUI));
    TracePrint(TRACE_VERBOSE, "%s :: size of EAP_IDENTITY_DIALOG: %d", routine,
               static_cast<int32_t>(sizeof(EAP_IDENTITY_DIALOG)));
    TracePrint(TRACE_VERBOSE, "%s :: size of ENCRYPTED_USER_IDENTITY: %d", routine,
               static_cast<int32_t>(sizeof(ENCRYPTED_USER_IDENTITY)));
    TracePrint(TRACE_VERBOSE, "%s :: size of EAPCB: %d", routine, static_cast<int32_t>(sizeof(EAPCB)));
}
