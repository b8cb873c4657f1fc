/*
 * The service layer's result type lives in utils/result.h, shared with the
 * relay code of rtc/; this header keeps the service layer's include path.
 */
#pragma once

#include "utils/result.h"
