#include "pwd/pwd_state.h"

#include "pwd/pwd_memory.h"

void Pwd_ReleaseExchangeValues(PwdExchangeState* state)
{
    Release(state->pPwe);
    Release(state->pK);
    Release(state->pElement);
    Release(state->pServerElement);
    // The elements have the word count of pCurve: an ID exchange that selects another curve
    // releases them first (and none exists before a curve is selected).
    FieldElement_Free(state->pSecret, state->pCurve);
    FieldElement_Free(state->pScalar, state->pCurve);
    FieldElement_Free(state->pServerScalar, state->pCurve);
    state->pSecret = nullptr;
    state->pScalar = nullptr;
    state->pServerScalar = nullptr;
}
