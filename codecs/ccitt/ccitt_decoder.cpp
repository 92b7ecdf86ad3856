// Fax strip decoder: interface only for now; every call is refused.
#include "codecs/ccitt/ccitt.h"

int32_t CcittDecode(const ccitt::Params&, const uint8_t*, int32_t, uint8_t*, int32_t)
{
    return ccitt::kBadParams;
}
